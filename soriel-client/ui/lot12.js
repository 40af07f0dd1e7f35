"use strict";
// Rich text, message editor and message actions of the chats.
