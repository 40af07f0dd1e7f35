"use strict";
// Settings view: sections and preference bindings; account, privacy and administration sections.
