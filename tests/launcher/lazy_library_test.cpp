// Libraries loaded on their first call: a present one answers through its own definition, an
// absent one answers the stand-in's failure value and is not looked for again.
#include "lazy_library.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

// Stand-ins keyed by their own address, as the on-demand files key theirs.
int libversion_number() {
    return 0;
}
int absent_function() {
    return 0;
}

TEST(LazyLibraryTest, APresentLibraryAnswersThroughItsOwnFunction) {
    lazy_library sqlite = {"libsqlite3.so.0", nullptr, false, 0};
    int version = lazy_call<&libversion_number>(&sqlite, "sqlite3_libversion_number", -1);
    EXPECT_GE(version, 3000000);
    EXPECT_NE(sqlite.handle, nullptr);
}

TEST(LazyLibraryTest, AnAbsentLibraryOrSymbolAnswersTheFailureValue) {
    lazy_library absent = {"libmirel-absent.so.0", nullptr, false, 0};
    EXPECT_EQ(lazy_call<&absent_function>(&absent, "absent_function", -7), -7);
    EXPECT_TRUE(absent.tried);
    EXPECT_EQ(absent.handle, nullptr);
    EXPECT_EQ(errno, ENOENT) << "an absent library is not a shortage";
    lazy_library sqlite = {"libsqlite3.so.0", nullptr, false, 0};
    EXPECT_EQ(lazy_symbol(&sqlite, "mirel_no_such_symbol"), nullptr);
    EXPECT_NE(sqlite.handle, nullptr);
}

}  // namespace
