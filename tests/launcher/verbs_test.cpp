// The maintenance verbs in-process, on a real keychain file, with the dialog pointed at
// small stand-in programs.
#include "verbs.h"

#include <spawn.h>

#include <string>
#include <vector>

#include "keychain_fixture.h"
#include "question_dialog.h"

namespace {

// What the dialog was started with, and which program stands in for it.
std::vector<std::string> dialog_argv, dialog_env;
const char* dialog_stand_in = nullptr;  // nullptr: it cannot be started

int record_dialog(pid_t* pid, const char* path, char* const argv[], char* const envp[]) {
    dialog_argv.assign({path});
    for (char* const* a = argv; *a; ++a) dialog_argv.push_back(*a);
    dialog_env.clear();
    for (char* const* e = envp; *e; ++e) dialog_env.push_back(*e);
    if (!dialog_stand_in) return 2;
    char* stand_in_argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                             const_cast<char*>(dialog_stand_in), nullptr};
    return posix_spawn(pid, "/bin/sh", nullptr, nullptr, stand_in_argv, envp);
}

struct Outcome {
    int status;
    std::string out, err;
};

class Verbs : public KeychainAccount {
  protected:
    void SetUp() override {
        KeychainAccount::SetUp();
        question_dialog_spawn = record_dialog;
        dialog_stand_in = "exit 0";
        dialog_argv.clear();
    }
    Outcome forget() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = forget_secret();
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
    // The argv is built as the launcher would see it: program name, verb, arguments, then a null
    // terminator. argc leaves that terminator out.
    Outcome list(std::vector<const char*> args) {
        std::vector<char*> argv{const_cast<char*>("Mirel"), const_cast<char*>("list-version")};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = list_version(static_cast<int>(argv.size() - 1), argv.data());
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
    std::string record_for(long long n) {
        char out[RECORD_SIZE];
        EXPECT_EQ(
            version_record(reinterpret_cast<const unsigned char*>(stored(INSTALL_SECRET).data()), n,
                           out),
            0);
        return out;
    }
    void set_record(const std::string& data) { sql(record_sql(data)); }
    // Hex-encoding turns any bytes, quotes and NULs included, into an SQL blob literal. The update
    // targets the list-version item.
    static std::string record_sql(const std::string& data) {
        std::string hex;
        for (unsigned char c : data) {
            char two[3];
            snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        return "UPDATE items SET data = x'" + hex + "' WHERE service = '" +
               service(INSTALL_LIST_VERSION) + "'";
    }
};

// What another launcher writes just before a raise takes its hold of the keychain.
std::string meanwhile_sql;

// Stands in for begin_exclusive: it writes through a separate SQLite connection first, so the
// change lands just before the verb takes its hold.
int32_t begin_after_another_launcher(keychain* kc) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(login_keychain, &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, meanwhile_sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return keychain_store_begin_exclusive(kc);
}

TEST_F(Verbs, ForgetSecretAsksFirst) {
    // The dialog refuses, so nothing may be removed and the verb answers 1.
    dialog_stand_in = "exit 1";
    unsigned char key[SECRET_SIZE];
    ASSERT_EQ(secret_raw(key, true), KC_OK);
    EXPECT_EQ(forget().status, 1);
    std::vector<std::string> expected_argv = {
        "/usr/bin/zenity",
        "/usr/bin/zenity",
        "--question",
        "--title=Mirel",
        "--text=Remove Mirel's secret from your Keychain? Mirel will forget the folders you "
        "added and you will add them again. Your files are not touched.",
        "--ok-label=Remove",
        "--cancel-label=Cancel",
        "--default-cancel",
        "--no-markup"};
    EXPECT_EQ(dialog_argv, expected_argv);
    // The dialog is expected to get a fixed PATH plus only DISPLAY and XAUTHORITY from the caller;
    // SECRETIVE must not pass through, and WAYLAND_DISPLAY is unset so it does not appear.
    setenv("DISPLAY", ":77", 1);
    setenv("XAUTHORITY", "/tmp/x", 1);
    setenv("SECRETIVE", "no", 1);
    unsetenv("WAYLAND_DISPLAY");
    forget();
    EXPECT_EQ(dialog_env,
              (std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=:77", "XAUTHORITY=/tmp/x"}));
    unsetenv("SECRETIVE");
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");

    struct Case {
        const char* what;
        const char* stand_in;
    } refusals[] = {{"cancelled", "exit 1"},
                    {"cannot start", nullptr},
                    {"killed", "kill -9 $$"},
                    {"failed", "exit 255"}};
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        dialog_stand_in = c.stand_in;
        Outcome o = forget();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_EQ(count(INSTALL_SECRET), 1u);
        EXPECT_EQ(count(INSTALL_LIST_VERSION), 1u);
    }
}

TEST_F(Verbs, ForgetSecretRemovesWhatIsThere) {
    // With nothing stored, the verb still succeeds, printing on standard output.
    Outcome nothing = forget();
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "Mirel: no install secret in the Keychain\n");
    EXPECT_EQ(nothing.err, "");

    // A record without its secret still counts as something removed.
    seed_trusted(INSTALL_LIST_VERSION, "0:x");
    Outcome record_only = forget();
    EXPECT_EQ(record_only.status, 0);
    EXPECT_EQ(record_only.out, "Mirel: install secret removed from the Keychain\n");
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);

    unsigned char key[SECRET_SIZE];
    ASSERT_EQ(secret_raw(key, true), KC_OK);
    Outcome both = forget();
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "Mirel: install secret removed from the Keychain\n");
    EXPECT_EQ(count(INSTALL_SECRET), 0u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);
}

TEST_F(Verbs, ForgetSecretReportsAFailedDeletionAfterTryingBoth) {
    unsigned char key[SECRET_SIZE];
    ASSERT_EQ(secret_raw(key, true), KC_OK);
    // Only the query whose service names the install secret fails; every other deletion goes to
    // the real store.
    keychain_api.delete_items = [](keychain* kc, const keychain_query* q) -> int32_t {
        if (strstr(q->service, "install secret")) return -25293;
        return keychain_store_delete(kc, q);
    };
    Outcome o = forget();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Mirel: cannot delete the install secret (OSStatus -25293)\n");
    // The real calls are restored right after the verb runs, so the counts and later tests use the
    // store itself.
    keychain_api = KEYCHAIN_STORE_CALLS;
    // Neither goes: a record without its secret would never verify under the next one.
    EXPECT_EQ(count(INSTALL_SECRET), 1u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 1u);
}

TEST_F(Verbs, ForgetSecretThatCannotHoldOrCommitRemovesNothing) {
    unsigned char key[SECRET_SIZE];
    ASSERT_EQ(secret_raw(key, true), KC_OK);
    keychain_api.begin_exclusive = [](keychain*) -> int32_t { return -36; };
    EXPECT_EQ(forget().err, "Mirel: cannot delete the install secret (OSStatus -36)\n");
    keychain_api = KEYCHAIN_STORE_CALLS;
    // This commit hook rolls back through the real call, then reports failure; the verb must print
    // the error and leave both items in place.
    keychain_api.end_exclusive = [](keychain* kc, bool) -> int32_t {
        EXPECT_EQ(keychain_store_end_exclusive(kc, false), 0);
        return -36;
    };
    Outcome o = forget();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out + o.err, "Mirel: cannot delete the install secret (OSStatus -36)\n");
    keychain_api = KEYCHAIN_STORE_CALLS;
    EXPECT_EQ(count(INSTALL_SECRET), 1u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 1u);
}

TEST_F(Verbs, ForgetSecretWithoutAKeychain) {
    // The keychain path runs through a regular file, so the keychain can be neither opened nor
    // created. The verb answers 4 silently and leaves the status in last_status.
    std::string blocked = root + "/file";
    FILE* f = fopen(blocked.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    snprintf(login_keychain, sizeof login_keychain, "%s/Keychains/login.keychain-db",
             blocked.c_str());
    Outcome o = forget();
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(last_status, KEYCHAIN_NO_SUCH_KEYCHAIN);
}

const char USAGE[] = "Mirel: list-version get | raise N\n";

TEST_F(Verbs, ListVersionArguments) {
    std::vector<std::vector<const char*>> wrong = {{},
                                                   {"raise"},
                                                   {"other"},
                                                   {"other", "get"},
                                                   {"GET"},
                                                   {"raise5"},
                                                   {"raise", "1000000000000000000"},
                                                   {"raise", "99999999999999999999999"}};
    for (const auto& args : wrong) {
        Outcome o = list(args);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.err, USAGE);
        EXPECT_EQ(o.out, "");
    }
    // Usage errors reach no keychain state: no secret is made and user interaction stays off.
    EXPECT_EQ(count(INSTALL_SECRET), 0u);
    EXPECT_FALSE(keychain_store_user_interaction_allowed());
}

TEST_F(Verbs, ListVersionGetsAndRaises) {
    struct Step {
        std::vector<const char*> args;
        const char* out;
    } steps[] = {
        {{"get"}, "0\n"},
        {{"get", "more", "words"}, "0\n"},
        {{"raise", "5"}, "5\n"},
        {{"raise", "3"}, "5\n"},
        {{"raise", "-9"}, "5\n"},
        {{"raise", "abc"}, "5\n"},
        {{"raise", "  +7x", "ignored"}, "7\n"},
        {{"get"}, "7\n"},
        {{"raise", "999999999999999999"}, "999999999999999999\n"},
        {{"get"}, "999999999999999999\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args.size() > 1 ? step.args[1] : step.args[0]);
        Outcome o = list(step.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, step.out);
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(stored(INSTALL_LIST_VERSION), record_for(999999999999999999LL));
    EXPECT_EQ(count(INSTALL_SECRET), 1u);
}

TEST_F(Verbs, ListVersionRefusesAlteredRecords) {
    ASSERT_EQ(list({"raise", "7"}).status, 0);
    std::string seven = record_for(7);
    std::string digest = seven.substr(2);
    // The altered records are: another number, a leading zero, one byte more or less, a zeroed
    // digest, an empty record, a missing colon, a non-digit number, and 7 paired with 8's digest.
    // Each must fail the check.
    const std::string altered[] = {
        "8:" + digest,
        "07:" + digest,
        seven + "0",
        seven.substr(0, seven.size() - 1),
        "7:" + std::string(64, '0'),
        "",
        "7" + digest,
        "x:" + digest,
        record_for(7).substr(0, 1) + ":" + record_for(8).substr(2),
    };
    for (const std::string& data : altered) {
        SCOPED_TRACE(data);
        set_record(data);
        Outcome o = list({"get"});
        EXPECT_EQ(o.status, 75);
        EXPECT_EQ(o.err, "Mirel: list-version: Keychain changed (OSStatus 0)\n");
        EXPECT_EQ(o.out, "");
        // A raise over an altered record is refused too and rewrites nothing.
        EXPECT_EQ(list({"raise", "100"}).status, 75);
    }
    // A secret with no record at all is judged the same way as an altered one.
    sql("DELETE FROM items WHERE service = '" + service(INSTALL_LIST_VERSION) + "'");
    Outcome missing = list({"get"});
    EXPECT_EQ(missing.status, 75);
    EXPECT_EQ(missing.err, "Mirel: list-version: Keychain changed (OSStatus 0)\n");
}

TEST_F(Verbs, ARaiseJudgesTheVersionStoredWhenItHoldsTheKeychain) {
    ASSERT_EQ(list({"raise", "3"}).status, 0);
    struct Case {
        std::string meanwhile;  // the record another launcher stores in between
        int status;
        const char* out;
        const char* err;
        std::string stored;
    } cases[] = {
        {record_for(50), 0, "50\n", "", record_for(50)},
        {record_for(5), 0, "10\n", "", record_for(10)},
        {"5:" + std::string(64, '0'), 75, "",
         "Mirel: list-version: Keychain changed (OSStatus 0)\n", "5:" + std::string(64, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        set_record(record_for(3));
        meanwhile_sql = record_sql(c.meanwhile);
        keychain_api.begin_exclusive = begin_after_another_launcher;
        Outcome o = list({"raise", "10"});
        keychain_api = KEYCHAIN_STORE_CALLS;
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(stored(INSTALL_LIST_VERSION), c.stored);
    }
}

TEST_F(Verbs, ListVersionJudgesOneStateOfTheKeychain) {
    // Between any two keychain calls of the verb, another launcher forgets the secret and makes
    // a new one: the verb judges the old state or the new one, never a mix of both.
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> outs;  // the old state's answer, the new one's
        const char* stored_after;
    } cases[] = {{{"get"}, {"3\n", "0\n"}, nullptr}, {{"raise", "5"}, {"5\n", "5\n"}, "5\n"}};
    for (const Case& c : cases) {
        // k picks which keychain call the other launcher interleaves before. The loop stops at the
        // first k for which another_launcher_came() reports false.
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(c.args[0]) + " with the other launcher at call " +
                         std::to_string(k));
            clear();
            ASSERT_EQ(list({"raise", "3"}).status, 0);
            interleave_another_launcher_at(k);
            Outcome o = list(c.args);
            keychain_api = KEYCHAIN_STORE_CALLS;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(o.out == c.outs[0] || o.out == c.outs[1]) << o.out;
            if (c.stored_after) {
                EXPECT_EQ(list({"get"}).out, c.stored_after);
            }
            if (!another_launcher_came()) break;
        }
    }
}

TEST_F(Verbs, ARaiseThatCannotHoldOrCommitChangesNothing) {
    ASSERT_EQ(list({"raise", "3"}).status, 0);
    std::string before = stored(INSTALL_LIST_VERSION);
    keychain_api.begin_exclusive = [](keychain*) -> int32_t { return KEYCHAIN_IO_ERROR; };
    Outcome held = list({"raise", "10"});
    EXPECT_EQ(held.status, 75);
    EXPECT_EQ(held.err, "Mirel: list-version: Keychain error (OSStatus -36)\n");
    keychain_api = KEYCHAIN_STORE_CALLS;
    keychain_api.end_exclusive = [](keychain*, bool) -> int32_t { return KEYCHAIN_IO_ERROR; };
    Outcome commit = list({"raise", "10"});
    EXPECT_EQ(commit.status, 75);
    EXPECT_EQ(commit.out, "");
    EXPECT_EQ(commit.err, "Mirel: list-version: cannot update (OSStatus -36)\n");
    keychain_api = KEYCHAIN_STORE_CALLS;
    EXPECT_EQ(stored(INSTALL_LIST_VERSION), before);
}

TEST_F(Verbs, ListVersionKeychainFailures) {
    // A failing find is reported as Keychain denied, carrying the hook's status.
    keychain_api.find = [](keychain*, const keychain_query*, keychain_matches*) -> int32_t {
        return -25308;
    };
    Outcome denied = list({"get"});
    EXPECT_EQ(denied.status, 75);
    EXPECT_EQ(denied.err, "Mirel: list-version: Keychain denied (OSStatus -25308)\n");

    keychain_api = KEYCHAIN_STORE_CALLS;
    ASSERT_EQ(list({"get"}).status, 0);
    std::string before = stored(INSTALL_LIST_VERSION);
    keychain_api.update_data = [](keychain*, const keychain_query*, const void*,
                                  size_t) -> int32_t { return -34; };
    last_status = 0;
    Outcome update = list({"raise", "3"});
    EXPECT_EQ(update.status, 75);
    EXPECT_EQ(update.err, "Mirel: list-version: cannot update (OSStatus -34)\n");
    EXPECT_EQ(update.out, "");
    EXPECT_EQ(last_status, 0);
    EXPECT_EQ(stored(INSTALL_LIST_VERSION), before);
}

}  // namespace
