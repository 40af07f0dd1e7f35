"use strict";
// Teams and channels.
