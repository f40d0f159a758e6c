#pragma once
// SQLite's process-wide settings for the store files, made once, before the
// first connection: every connection opened later, anywhere in the process, runs
// under them. They can only be made before SQLite starts; where another part of
// the process started it first, its settings stay, which is sound, only slower.

namespace zx8tool {

// Safe to call from any thread, any number of times; true when this call or an
// earlier one made the settings, false when SQLite had been started before.
bool PrepareSqliteForStores();

}  // namespace zx8tool
