"use strict";
// Calendar and scheduling views.
