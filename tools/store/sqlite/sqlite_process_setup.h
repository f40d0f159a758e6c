#pragma once
// SQLite's process-wide settings for the store files, made once, before the
// first connection: every connection opened later, anywhere in the process, runs
// under them. They can only be made before SQLite starts; where another part of
// the process started it first, its settings stay, which is sound, only slower.

namespace zx8tool {

// Called before every connection the stores open, so first before the first of
// them, while no other thread uses SQLite yet (SQLite's rule for its settings;
// zx8-host opens its store before its servers start). Any number of times, from
// any thread; true when the settings were made, false when SQLite had been
// started before.
bool PrepareSqliteForStores();

}  // namespace zx8tool
