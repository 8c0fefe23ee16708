// SQLite on the wiping allocator: its blocks keep their contents while in use.
#include "wiping_sqlite_memory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

namespace {

TEST(WipingSqliteMemory, InstalledBeforeFirstUseAndKeptAfter) {
    ASSERT_EQ(use_wiping_sqlite_memory(), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(use_wiping_sqlite_memory(), 0) << "installed already";
    // The wiping allocator knows each block's size exactly (rounded to 8); malloc's own
    // usable size would be larger.
    void* block = sqlite3_malloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(sqlite3_msize(block), 16u);
    sqlite3_free(block);
}

TEST(WipingSqliteMemory, ReallocKeepsTheContents) {
    ASSERT_EQ(use_wiping_sqlite_memory(), 0);
    char* block = static_cast<char*>(sqlite3_malloc(10));
    ASSERT_NE(block, nullptr);
    memcpy(block, "0123456789", 10);
    for (int size : {4000, 6, 64}) {
        SCOPED_TRACE(size);
        block = static_cast<char*>(sqlite3_realloc(block, size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(sqlite3_msize(block), static_cast<sqlite3_uint64>((size + 7) & ~7));
        EXPECT_EQ(memcmp(block, "012345", 6), 0);
    }
    sqlite3_free(block);
}

}  // namespace
