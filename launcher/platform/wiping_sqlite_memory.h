// SQLite's memory, wiped before it goes back to the system allocator: item data passes through
// SQLite's page cache, records and statement buffers, and none of it may outlive its use.
#pragma once

// Makes SQLite allocate through the wiping allocator. It must come before SQLite's first use
// in the process; 0 once installed (again a no-op), -1 when SQLite was already in use.
int use_wiping_sqlite_memory(void);
