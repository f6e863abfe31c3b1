/*
 * Drives the import handoff store through a temporary inbox: a job is submitted as one small JSON
 * file named by its lower-case UUID, and a drain hands back what decodes, oldest first, and
 * empties the inbox of what it took. The fixture builds handoffs with fixed times so that results
 * compare exactly, and can also put raw bytes into the inbox to stand for damaged or foreign
 * files. Checks look both at what a drain returns and at which names are left in the folder.
 */
#include "ingest/tomelet_import_handoff_store.h"

#include "model/tomelet_agent_error.h"
#include "platform/core/uuid.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string lowerCase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

WholeSecondDate at(int second) { return sys_days{year{2026} / 12 / 17} + 12h + std::chrono::seconds{second}; }

class ImportHandoffStoreTest : public ::testing::Test {
protected:
    // The folder name has the job in lower case and the file name holds a space and a character
    // outside ASCII, so a handoff that comes back equal has also survived the percent-encoding of
    // its URL.
    TomeletImportHandoff handoff(int second, std::string job = makeUUID()) {
        return {job, dir / "ImportSources" / lowerCase(job) / "本 1.pdf", at(second)};
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::create_directories(inbox);
        std::ofstream(inbox / name, std::ios::binary) << bytes;
        return inbox / name;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(inbox)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Members are built in this order: the inbox path needs dir, and the store needs the inbox
    // path.
    testing::TemporaryDirectory dir;
    fs::path inbox = dir / "ImportInbox";
    TomeletImportHandoffStore store{inbox};
};

TEST_F(ImportHandoffStoreTest, ASubmitWritesOneCompactLineNamedByTheJob) {
    TomeletImportHandoff h{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "/staged/a b/本.pdf", at(5)};
    store.submit(h);
    EXPECT_EQ(read(inbox / "e621e1f8-c36c-495a-93fc-0c247a3e6e5f.json"),
              R"({"fileURL":"file:///staged/a%20b/%E6%9C%AC.pdf","jobId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
              R"("submittedAt":"2026-12-17T12:00:05Z"})");
    EXPECT_EQ(fs::status(inbox).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(store.drain(), std::vector<TomeletImportHandoff>{h});
    EXPECT_EQ(names(), std::vector<std::string>{"CACHEDIR.TAG"});
}

TEST_F(ImportHandoffStoreTest, DrainingAMissingInboxCreatesNothing) {
    EXPECT_TRUE(store.drain().empty());
    EXPECT_FALSE(fs::exists(inbox));
}

TEST_F(ImportHandoffStoreTest, TwoSubmitsOfOneJobLeaveTheLater) {
    auto first = handoff(1);
    auto later = first;
    later.submittedAt = at(2);
    store.submit(first);
    store.submit(later);
    EXPECT_EQ(store.drain(), std::vector<TomeletImportHandoff>{later});
}

TEST_F(ImportHandoffStoreTest, OnlyVisibleJSONFilesAreTakenAndWhatDoesNotDecodeIsDropped) {
    auto kept = handoff(1);
    store.submit(kept);
    auto valid = read(inbox / (lowerCase(kept.jobId) + ".json"));
    auto fractional = valid;
    fractional.replace(fractional.find("12:00:01Z"), 9, "12:00:01.5Z");
    // Each of these has the .json ending, so each is taken, fails and is deleted. The last is
    // still valid JSON, but the added spaces alone reach the size limit and the text before them
    // takes it over.
    const std::vector<std::string> dropped = {
        write("fraction.json", fractional),
        write("garbage.json", "{\"jobId\":"),
        write("missing-key.json", R"({"jobId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","submittedAt":"2026-12-17T12:00:05Z"})"),
        write("not-a-file-url.json", R"({"fileURL":"https://x/y.pdf","jobId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","submittedAt":"2026-12-17T12:00:05Z"})"),
        write("bad-utf8.json", "{\"jobId\":\"\xff\"}"),
        write("huge.json", valid + std::string(TomeletImportHandoffStore::kMaximumFileBytes, ' ')),
    };
    write("upper.JSON", valid);
    write(".hidden.json", valid);
    write("notes.txt", valid);

    EXPECT_EQ(store.drain(), std::vector<TomeletImportHandoff>{kept});
    EXPECT_EQ(names(), (std::vector<std::string>{".hidden.json", "CACHEDIR.TAG", "notes.txt", "upper.JSON"}));
    EXPECT_TRUE(store.drain().empty());
}

TEST_F(ImportHandoffStoreTest, HandoffsComeOutOldestFirstAndTiesInFileNameOrder) {
    // File names sort as a, b, c, d; times as d, b, c, a with b and c equal.
    auto named = [&](char first, int second) {
        std::string job = makeUUID();
        job[0] = first;
        return handoff(second, job);
    };
    auto a = named('A', 9), b = named('B', 5), c = named('C', 5), d = named('D', 1);
    // Submitted in an order that matches neither names nor times, so the result d (1), b (5), c
    // (5), a (9) can come only from sorting.
    for (const auto& h : {c, a, d, b}) store.submit(h);
    EXPECT_EQ(store.drain(), (std::vector<TomeletImportHandoff>{d, b, c, a}));
}

TEST_F(ImportHandoffStoreTest, AJobIdentifierThatIsNotAUUIDIsRefused) {
    auto h = handoff(1, "../../escape");
    EXPECT_THROW(store.submit(h), TomeletAgentError);
    // The identifier becomes a file name, so it is refused before the inbox is created.
    EXPECT_FALSE(fs::exists(inbox));
    EXPECT_FALSE(fs::exists(dir / "escape.json"));
}

} // namespace
} // namespace tomelet
