"use strict";
// Conference tools of the call screen.
