#pragma once
// What the program's start does, the same in the desktop program (main) and in
// the test harness, so that what one guards the other guards too.
#include "core/secret_protector.h"

#include <memory>
#include <vector>

namespace orv {

struct PackageState;

// Every file of the configuration folder that holds values sealed under the
// data key: the page's keys and the assistant's access profiles. The rule that
// no key is made while a store holds a sealed value knows of no other file, so
// a part that seals into a new file adds it here.
std::vector<ConfigSealedStore> programSealedStores();

// The one protector of the configuration folder as the environment names it
// now, guarding programSealedStores(). The program object makes it.
std::shared_ptr<const SecretProtector> makeProgramSecretProtector();

// The start-up work that must run once per user at a time: after the
// single-instance lock is held, before the first request and before anything
// asks for the audits folder. Moves the audits folder of earlier builds from
// beside the executable to the data folder (core/audits_move.h), saying what it
// does on standard error and in the store's log. Main thread.
void startProgram(PackageState& program);

} // namespace orv
