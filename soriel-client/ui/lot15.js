"use strict";
// Status duration, out-of-office, availability, time-slot polls, calendar subscription.
