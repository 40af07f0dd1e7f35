#pragma once

namespace soriel::salle {

// The conference room's shared state: the joined conference, if any. Registered empty at
// start-up; the room module gives it its session and lock.
struct EtatSession {};

}  // namespace soriel::salle
