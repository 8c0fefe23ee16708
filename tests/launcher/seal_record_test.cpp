// The seal's verification record: what it vouches for, when it is not trusted, and that a file
// changed within the same timestamp tick as its check is never vouched for.
#include "seal_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "code_seal.h"

namespace {

namespace fs = std::filesystem;

// sha256("hello\n") in lowercase hex.
const std::string kHello = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

class SealRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/seal-record-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        contents = root + "/Contents";
        records = root + "/run";
        record = record_of(contents);
        fs::create_directories(contents + "/_CodeSignature");
        write("app", "hello\n");
        write("_CodeSignature/CodeResources", kHello + "  app\n");
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& path, const std::string& text) {
        std::ofstream(contents + "/" + path, std::ios::binary) << text;
    }

    // Changes the sealed file to other bytes of the same size and puts its modification
    // time back: only its change time shows it.
    void change_app_quietly() {
        struct stat before;
        ASSERT_EQ(stat((contents + "/app").c_str(), &before), 0);
        write("app", "HELLO\n");
        struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, (contents + "/app").c_str(), times, 0), 0);
    }

    std::string check() {
        const char* required = "app";
        char reason[256] = "";
        int result = code_seal_verify(contents.c_str(), &required, 1, records.c_str(), reason,
                                      sizeof reason);
        return result == 0 ? "ok" : reason;
    }

    // A record that claims the file, as it is now, has the sealed digest.
    void forge_record() {
        struct stat st;
        ASSERT_EQ(stat((contents + "/app").c_str(), &st), 0);
        file_identity identity = identity_of(&st);
        seal_record forged{};
        ASSERT_EQ(seal_record_add(&forged, &identity, kHello.c_str()), 0);
        seal_record_write(record.c_str(), &forged);
        seal_record_free(&forged);
        ASSERT_TRUE(fs::exists(record));
    }

    std::string record_of(const std::string& bundle) {
        char path[4096];
        EXPECT_EQ(seal_record_path(records.c_str(), bundle.c_str(), path, sizeof path), 0);
        return path;
    }

    std::string root, contents, records, record;
};

TEST_F(SealRecordTest, AFileChangedInTheTickOfItsCheckIsNeverVouchedFor) {
    // The file was written just now: a change in the same tick would keep its identity, so
    // the check records nothing and the change is found by hashing.
    EXPECT_EQ(check(), "ok");
    EXPECT_FALSE(fs::exists(record));
    change_app_quietly();
    EXPECT_EQ(check(), "app does not match the seal");
}

// The record is exactly as trusted as the user's own files: one that the user could have
// written vouches; one that anybody else could have written, or a link, is ignored.
TEST_F(SealRecordTest, OnlyARecordThatNobodyElseCouldWriteIsTrusted) {
    change_app_quietly();
    struct Case {
        const char* what;
        void (*spoil)(const std::string& record);
        const char* expected;
    } cases[] = {
        {"owned, 0600", [](const std::string&) {}, "ok"},
        {"group-writable", [](const std::string& r) { chmod(r.c_str(), 0620); },
         "app does not match the seal"},
        {"world-writable", [](const std::string& r) { chmod(r.c_str(), 0602); },
         "app does not match the seal"},
        {"owned by another user",
         [](const std::string& r) { ASSERT_EQ(chown(r.c_str(), 65534, 65534), 0); },
         "app does not match the seal"},
        {"a link to a good one",
         [](const std::string& r) {
             fs::rename(r, r + ".real");
             fs::create_symlink(r + ".real", r);
         },
         "app does not match the seal"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root + "/run");
        forge_record();
        c.spoil(record);
        EXPECT_EQ(check(), c.expected) << c.what;
    }
}

TEST_F(SealRecordTest, ARecordVouchesOnlyForTheSameFileAndDigest) {
    forge_record();
    struct stat st;
    ASSERT_EQ(stat((contents + "/app").c_str(), &st), 0);
    file_identity identity = identity_of(&st);

    seal_record read{};
    seal_record_read(record.c_str(), &read);
    ASSERT_EQ(read.count, 1u);
    EXPECT_TRUE(seal_record_vouches(&read, &identity, kHello.c_str()));
    std::string other_digest = kHello;
    other_digest[0] = '6';
    EXPECT_FALSE(seal_record_vouches(&read, &identity, other_digest.c_str()));
    file_identity later = identity;
    later.changed_nanoseconds += 1;
    EXPECT_FALSE(seal_record_vouches(&read, &later, kHello.c_str()));
    file_identity elsewhere = identity;
    elsewhere.inode += 1;
    EXPECT_FALSE(seal_record_vouches(&read, &elsewhere, kHello.c_str()));
    seal_record_free(&read);
}

TEST_F(SealRecordTest, EachBundleHasARecordOfItsOwnAndAFolderKeepsEightOfThem) {
    EXPECT_NE(record_of(contents), record_of(contents + "2"));
    EXPECT_EQ(record_of(contents).rfind(records + "/seal-record-", 0), 0u);
    seal_record empty{};
    std::string first = record_of("/bundle/0");
    seal_record_write(first.c_str(), &empty);
    ASSERT_TRUE(fs::exists(first));
    // Written longest ago, the first record is the one that makes room for the ninth bundle's.
    struct timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, first.c_str(), long_ago, 0), 0);
    for (int n = 1; n < SEAL_RECORDS_KEPT; ++n)
        seal_record_write(record_of("/bundle/" + std::to_string(n)).c_str(), &empty);
    std::ofstream(records + "/seal-record-unrelated") << "kept";
    EXPECT_TRUE(fs::exists(first));
    seal_record_write(record_of("/bundle/8").c_str(), &empty);
    EXPECT_FALSE(fs::exists(first));
    for (int n = 1; n <= SEAL_RECORDS_KEPT; ++n)
        EXPECT_TRUE(fs::exists(record_of("/bundle/" + std::to_string(n)))) << n;
    EXPECT_TRUE(fs::exists(records + "/seal-record-unrelated"));
}

}  // namespace
