// Many paths as one job, on real files, without a display.
#include "support/JobSupport.h"
#include "support/StateSupport.h"

#include "jobs/Batch.h"
#include "base/Text.h"
#include "jobs/JobMessages.h"
#include "jobs/Naming.h"
#include "store/StateStore.h"

#include <fstream>
#include <map>
#include <set>

namespace zel::test {
namespace {

const wxString kTyped = wxString::FromUTF8("Pa55 wörd");

// Answers the batch's questions from a script and records what it was shown.
class RecordingBatchUi final : public BatchServices {
public:
    std::optional<ReplacePolicy> policy;   // nullopt: the user cancels the question
    std::vector<size_t> policyAsked;       // the counts of existing outputs it was asked with
    std::deque<bool> yesNoAnswers;
    std::vector<wxString> asked;
    std::vector<Said> said;
    std::vector<BatchStep> steps;          // one per worker followed
    std::vector<uint64_t> batchDone;       // the batch's bytes as each worker ended
    std::optional<size_t> cancelAt;        // cancels the worker of this path

    void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) override
    {
        said.push_back({text, kind, caption});
    }
    Answer AskYesNoCancel(const wxString& text, const wxString&) override
    {
        asked.push_back(text);
        return Answer::Cancel;
    }
    bool AskYesNo(const wxString& text, const wxString&) override
    {
        asked.push_back(text);
        if (yesNoAnswers.empty())
            return false;
        const bool a = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return a;
    }
    std::optional<wxString> AskPassword(const wxString& text, const wxString&) override
    {
        asked.push_back(text);
        return wxString("never asked in a batch");
    }
    void WaitForStep(const BatchStep& step, WorkKind, const wxString&, Worker& worker) override
    {
        steps.push_back(step);
        if (cancelAt && step.index == *cancelAt)
            worker.Cancel();
        // The job joins the worker after this returns; its counters are
        // final once it has finished.
        while (!worker.Finished())
            std::this_thread::yield();
        batchDone.push_back(step.BatchDone(worker.Done(), worker.Total()));
    }
    std::optional<ReplacePolicy> AskReplacePolicy(size_t existing) override
    {
        policyAsked.push_back(existing);
        return policy;
    }
};

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<StateStore>(StatePaths::ForDataFolder(FromFsPath(home.data / "ZelmoraFileEncryption")));
        StartState state;
        ASSERT_FALSE(WriteStateFiles(store->Paths(), state));
    }

    JobContext Base()
    {
        JobContext ctx;
        ctx.masterPassword = EncodeText(kTyped);
        ctx.store = store.get();
        ctx.options.deleteEncryptedAfterDecryption = false;
        ctx.tuning.ioBlock = 4096;   // many small steps: a cancel lands mid-way
        return ctx;
    }

    // `name` encrypted under the session's password into "<name>.qor"; the plain file is gone.
    fs::path Encrypted(const fs::path& dir, const std::string& name, const std::string& content)
    {
        WriteAll(dir / name, content);
        RecordingUi quiet;
        JobContext ctx = Base();
        ctx.selection = FromFsPath(dir / name);
        ctx.ui = &quiet;
        EXPECT_EQ(RunEncryption(ctx), JobOutcome::Done);
        fs::remove(dir / name);
        return dir / (name + ".qor");
    }

    static std::vector<wxString> Paths(std::initializer_list<fs::path> paths)
    {
        std::vector<wxString> out;
        for (const fs::path& p : paths)
            out.push_back(FromFsPath(p));
        return out;
    }

    // Each path's outcome, by its last component.
    static std::map<std::string, BatchOutcome> Outcomes(const BatchPlan& plan)
    {
        std::map<std::string, BatchOutcome> out;
        for (const BatchItem& item : plan.items)
            out[ToUtf8(LastComponent(item.path))] = item.outcome;
        return out;
    }

    static const BatchItem& Item(const BatchPlan& plan, const std::string& name)
    {
        for (const BatchItem& item : plan.items)
            if (ToUtf8(LastComponent(item.path)) == name)
                return item;
        ADD_FAILURE() << "no item " << name;
        return plan.items.front();
    }

    HomeShare home;
    std::unique_ptr<StateStore> store;
    RecordingBatchUi ui;
};

using O = BatchOutcome;

TEST_F(BatchTest, AMixedSelectionIsSplitAndEveryPathEndsWithItsOutput)
{
    const fs::path work = home.work;
    const std::string report = "%PDF-1.4\n" + RandomBytes(5000, 3);
    const fs::path sealed = Encrypted(work, "report.pdf", report);
    WriteAll(work / "notes.txt", "some notes");
    fs::create_directories(work / "Photos");
    WriteAll(work / "Photos" / "a.jpg", RandomBytes(3000, 4));

    BatchPlan plan = PlanBatch(Paths({work / "notes.txt", sealed, work / "Photos"}), Base());
    EXPECT_EQ(plan.ToDecrypt(), 1u);
    EXPECT_EQ(plan.ToEncrypt(), 2u);
    EXPECT_EQ(plan.ExistingOutputs(), 0u);
    ASSERT_EQ(plan.items.size(), 3u);
    // The decryption part comes first, then the rest in the order given.
    EXPECT_EQ(LastComponent(plan.items[0].path), "report.pdf.qor");
    EXPECT_EQ(LastComponent(plan.items[1].path), "notes.txt");
    EXPECT_EQ(LastComponent(plan.items[2].path), "Photos");
    EXPECT_EQ(plan.TotalBytes(), fs::file_size(sealed) + 10u + 3000u);

    ASSERT_TRUE(RunBatch(plan, Base(), ui));
    EXPECT_EQ(Outcomes(plan), (std::map<std::string, O>{
                                  {"report.pdf.qor", O::Succeeded}, {"notes.txt", O::Succeeded}, {"Photos", O::Succeeded}}));
    EXPECT_EQ(LastComponent(Item(plan, "report.pdf.qor").output), "report.pdf");
    EXPECT_EQ(LastComponent(Item(plan, "notes.txt").output), "notes.txt.qor");
    EXPECT_EQ(LastComponent(Item(plan, "Photos").output), "Photos.zip.qor");
    EXPECT_EQ(ReadAll(work / "report.pdf"), report);
    EXPECT_TRUE(fs::is_regular_file(work / "notes.txt.qor"));
    EXPECT_TRUE(fs::is_regular_file(work / "Photos.zip.qor"));
    // Nothing was shown or asked per path: the messages became the outcomes.
    EXPECT_TRUE(ui.said.empty());
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_TRUE(ui.policyAsked.empty());

    // One progress for the whole batch: file k of n, bytes that only grow to the total.
    ASSERT_GE(ui.steps.size(), 3u);
    std::set<size_t> indexes;
    for (size_t i = 0; i < ui.steps.size(); ++i) {
        EXPECT_EQ(ui.steps[i].count, 3u);
        EXPECT_EQ(ui.steps[i].totalBytes, plan.TotalBytes());
        indexes.insert(ui.steps[i].index);
        if (i > 0) {
            EXPECT_GE(ui.batchDone[i], ui.batchDone[i - 1]);
        }
    }
    EXPECT_EQ(indexes, (std::set<size_t>{0, 1, 2}));
    EXPECT_EQ(ui.batchDone.back(), plan.TotalBytes());
}

TEST_F(BatchTest, ExistingOutputsFollowTheOnePolicyOfTheBatch)
{
    struct Case {
        const char* what;
        std::optional<ReplacePolicy> policy;
        std::deque<bool> answers;   // to the replace questions of "Ask each time"
        bool started;
        std::map<std::string, O> outcomes;
        bool qorReplaced;           // x.txt.qor holds the new encryption
        bool numberedPlain;         // z.txt.qor was decrypted into z(2).txt
        size_t questions;
    };
    const Case cases[] = {
        {"replace all", ReplacePolicy::ReplaceAll, {}, true,
         {{"x.txt", O::Succeeded}, {"y.txt", O::Succeeded}, {"z.txt.qor", O::Succeeded}}, true, true, 0},
        {"skip existing", ReplacePolicy::SkipExisting, {}, true,
         {{"x.txt", O::Skipped}, {"y.txt", O::Succeeded}, {"z.txt.qor", O::Skipped}}, false, false, 0},
        {"ask each time, keep it", ReplacePolicy::AskEachTime, {false}, true,
         {{"x.txt", O::Skipped}, {"y.txt", O::Succeeded}, {"z.txt.qor", O::Succeeded}}, false, true, 1},
        {"ask each time, replace it", ReplacePolicy::AskEachTime, {true}, true,
         {{"x.txt", O::Succeeded}, {"y.txt", O::Succeeded}, {"z.txt.qor", O::Succeeded}}, true, true, 1},
        {"the question cancelled", std::nullopt, {}, false,
         {{"x.txt", O::NotDone}, {"y.txt", O::NotDone}, {"z.txt.qor", O::NotDone}}, false, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = home.work / std::to_string(++n);
        fs::create_directories(dir);
        const fs::path sealed = Encrypted(dir, "z.txt", "the document");
        WriteAll(dir / "z.txt", "keep me");
        WriteAll(dir / "x.txt", "fresh text");
        WriteAll(dir / "x.txt.qor", "older copy");
        WriteAll(dir / "y.txt", "other text");

        ui = RecordingBatchUi();
        ui.policy = c.policy;
        ui.yesNoAnswers = c.answers;
        BatchPlan plan = PlanBatch(Paths({dir / "x.txt", dir / "y.txt", sealed}), Base());
        EXPECT_EQ(plan.ExistingOutputs(), 2u);
        EXPECT_EQ(RunBatch(plan, Base(), ui), c.started);
        EXPECT_EQ(ui.policyAsked, std::vector<size_t>{2});
        EXPECT_EQ(Outcomes(plan), c.outcomes);
        ASSERT_EQ(ui.asked.size(), c.questions);
        if (c.questions) {
            EXPECT_TRUE(ui.asked[0].Contains("x.txt.qor")) << ui.asked[0];
        }
        EXPECT_EQ(ReadAll(dir / "x.txt.qor") != "older copy", c.qorReplaced);
        EXPECT_EQ(ReadAll(dir / "z.txt"), "keep me");
        EXPECT_EQ(fs::exists(dir / "z(2).txt"), c.numberedPlain);
        if (c.numberedPlain) {
            EXPECT_EQ(ReadAll(dir / "z(2).txt"), "the document");
        }
        EXPECT_EQ(fs::exists(dir / "y.txt.qor"), c.started);
        if (c.outcomes.at("x.txt") == O::Skipped) {
            EXPECT_TRUE(Item(plan, "x.txt").note.Contains("x.txt.qor")) << Item(plan, "x.txt").note;
        }
    }
}

TEST_F(BatchTest, AFailingPathInTheMiddleDoesNotStopTheRest)
{
    const fs::path work = home.work;
    WriteAll(work / "first.txt", "first");
    fs::create_directories(work / "Empty");
    WriteAll(work / "last.txt", "last");
    WriteAll(work / "fake.age", "not an age file at all");   // a plain file by its content

    BatchPlan plan =
        PlanBatch(Paths({work / "first.txt", work / "gone.txt", work / "Empty", work / "fake.age", work / "last.txt"}),
                  Base());
    EXPECT_EQ(plan.ToDecrypt(), 0u);
    ASSERT_TRUE(RunBatch(plan, Base(), ui));
    EXPECT_EQ(Outcomes(plan), (std::map<std::string, O>{{"first.txt", O::Succeeded},
                                                        {"gone.txt", O::Failed},
                                                        {"Empty", O::Failed},
                                                        {"fake.age", O::Succeeded},
                                                        {"last.txt", O::Succeeded}}));
    EXPECT_EQ(Item(plan, "gone.txt").note, msg::kFileDoesNotExist);
    EXPECT_EQ(Item(plan, "Empty").note, msg::kFolderIsEmpty);
    EXPECT_TRUE(Item(plan, "gone.txt").output.empty());
    EXPECT_TRUE(fs::is_regular_file(work / "first.txt.qor"));
    EXPECT_TRUE(fs::is_regular_file(work / "fake.age.qor"));
    EXPECT_TRUE(fs::is_regular_file(work / "last.txt.qor"));
    EXPECT_TRUE(ui.said.empty());
}

TEST_F(BatchTest, CancelStopsTheCurrentPathCleanlyAndLeavesTheRestUntouched)
{
    const fs::path work = home.work;
    WriteAll(work / "a.bin", RandomBytes(2000, 1));
    {
        std::ofstream big(work / "big.bin", std::ios::binary);
        big.seekp((16 << 20) - 1);
        big.put('\0');
    }
    WriteAll(work / "c.bin", RandomBytes(2000, 2));
    const fs::path sealed = Encrypted(work, "d.txt", "decrypt me");

    ui.cancelAt = 2;   // the decryption goes first: big.bin is the third path
    BatchPlan plan = PlanBatch(Paths({work / "a.bin", work / "big.bin", work / "c.bin", sealed}), Base());
    ASSERT_TRUE(RunBatch(plan, Base(), ui));
    EXPECT_EQ(Outcomes(plan), (std::map<std::string, O>{{"d.txt.qor", O::Succeeded},
                                                        {"a.bin", O::Succeeded},
                                                        {"big.bin", O::Cancelled},
                                                        {"c.bin", O::NotDone}}));
    EXPECT_EQ(Item(plan, "big.bin").note, msg::kTransformEncryptionCanceled);
    EXPECT_TRUE(Item(plan, "big.bin").output.empty());
    EXPECT_EQ(Listing(work), (std::vector<std::string>{"a.bin", "a.bin.qor", "big.bin", "c.bin", "d.txt", "d.txt.qor"}));
    EXPECT_EQ(fs::file_size(work / "big.bin"), 16u << 20);
    // Nothing after the cancelled path was started.
    for (const BatchStep& step : ui.steps)
        EXPECT_LE(step.index, 2u);
}

} // namespace
} // namespace zel::test
