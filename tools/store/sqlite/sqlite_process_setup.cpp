#include "tools/store/sqlite/sqlite_process_setup.h"

#include <sqlite3.h>

namespace zx8tool {

bool PrepareSqliteForStores()
{
    static const bool made = [] {
        // Memory statistics take one mutex for the whole process on every allocation SQLite
        // makes, so that every lookup's threads queue on it; nothing here reads them.
        // SQLITE_MISUSE says that SQLite was started already: not an error.
        const bool ours = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
        sqlite3_initialize();
        return ours;
    }();
    return made;
}

}  // namespace zx8tool
