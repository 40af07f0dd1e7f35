"use strict";
// In-call transcription, the Transcriptions and Help views, the transcription policy of the
// administration section.
