// The two progress dialogs on a real X server, driven inside their own
// modal loops while real workers pack and extract.
#include "support/ArchiveSupport.h"

#include "ui/progress/ProgressDialog.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

using namespace zel::test;

namespace {

// Runs a progress dialog and watches it inside its real modal loop: what it
// shows before it runs, every percentage text it shows, and `onTick` every
// few milliseconds while it is open.
class DialogWatch {
public:
    std::function<void(zel::ProgressDialog&)> onTick;
    std::vector<std::string> percents;
    wxString message, title;
    wxSize size;
    int percentPointSize = 0;
    bool percentBold = false;

    DialogWatch() { m_watch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); }); }

    // What ShowModal() returned.
    int Run(zel::ProgressDialog& dialog)
    {
        title = dialog.GetTitle();
        size = dialog.GetSize();
        message = dialog.MessageText()->GetLabel();
        const wxFont font = dialog.PercentText()->GetFont();
        percentPointSize = font.GetPointSize();
        percentBold = font.GetWeight() == wxFONTWEIGHT_BOLD;
        percents.push_back(dialog.PercentText()->GetLabel().utf8_string());
        m_dialog = &dialog;
        m_watch.Start(2);
        const int result = dialog.ShowModal();
        m_watch.Stop();
        m_dialog = nullptr;
        return result;
    }

private:
    void Tick()
    {
        if (!m_dialog)
            return;
        const std::string label = m_dialog->PercentText()->GetLabel().utf8_string();
        if (percents.back() != label)
            percents.push_back(label);
        if (onTick)
            onTick(*m_dialog);
    }

    wxTimer m_watch;
    zel::ProgressDialog* m_dialog = nullptr;
};

bool HasProgressText(const std::vector<std::string>& labels)
{
    static const std::regex progress("^([1-9]|[1-9][0-9]|100) % $");
    return std::any_of(labels.begin(), labels.end(),
                       [](const std::string& l) { return std::regex_match(l, progress); });
}

// Holds the worker at a block until the test lets it go, so that the
// dialog is seen while the run is under way.
struct Gate {
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};
    void Hold()
    {
        reached = true;
        // A minute is far beyond a slow machine; past it, a window that never
        // shows what opens the gate fails with its checks, not a timeout.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!open && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Packs a folder on its own thread into nowhere, counting the archive's
// bytes as a folder job counts the encrypted ones: what the packing dialog
// watches.
class PackingWorker final : public zel::Worker {
public:
    // `atEnd` runs once every byte was counted, before the worker finishes.
    PackingWorker(const fs::path& folder, zel::PackOptions options, std::function<void()> atEnd = {})
        : m_folder(folder), m_options(std::move(options)), m_atEnd(std::move(atEnd)),
          m_thread(*this, [this] { Finish(Run()); })
    {
    }
    zel::WorkResult Wait()
    {
        m_thread.Join();
        return Outcome();
    }

private:
    zel::WorkResult Run()
    {
        zel::FolderListing listing;
        if (zel::Failure f = listing.List(Wx(m_folder)))
            return zel::WorkResult::Failed(f);
        zel::FolderPacker packer(listing, m_options);
        Counters().total = packer.Size();
        std::vector<uint8_t> block(256 * 1024);
        for (size_t got = block.size(); got == block.size();) {
            if (CancelRequested())
                return zel::WorkResult::Cancelled();
            if (zel::Failure f = packer.Read(block.data(), block.size(), got))
                return zel::WorkResult::Failed(f);
            Counters().done += got;
        }
        if (m_atEnd)
            m_atEnd();
        return {};
    }

    const fs::path m_folder;
    const zel::PackOptions m_options;
    const std::function<void()> m_atEnd;
    zel::WorkerThread m_thread;
};

void MakeFolder(const fs::path& folder)
{
    for (int i = 0; i < 4; ++i)
        WriteAll(folder / ("f" + std::to_string(i)), RandomBytes(1 << 20, i));
}

} // namespace

// Each dialog over a real worker, ended both ways: by the worker, which
// finishes while the dialog shows its progress, or by the user, whose close
// box cancels the run while the worker is held at its first block.
TEST(ArchiveDialogs, ShowProgressAndEndWithTheWorkerOrCancelItWhenClosed)
{
    enum class Work { Packing, Extraction };
    struct Case {
        const char* what;
        Work work;
        bool closedByUser;
        std::string title;
        std::string message;
    };
    const char* const kProduct = "Zelmora File Encryption 1.6";
    const char* const kPackMessage = "Please wait, Creating zip file of \"Reports\"";
    const Case cases[] = {
        {"packing, finished", Work::Packing, false, kProduct, kPackMessage},
        {"packing, closed", Work::Packing, true, kProduct, kPackMessage},
        {"extraction, finished", Work::Extraction, false, "Extracting", "Extracting \"src.zip\""},
        {"extraction, closed", Work::Extraction, true, "Extracting", "Extracting \"src.zip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        Gate gate;
        // Finishing: held a quarter of the way until a percentage shows.
        // Closing: held at the first block until the close cancels the run.
        const auto onProgress = [&gate, &c](uint64_t done) {
            if (c.closedByUser || done >= (1u << 20))
                gate.Hold();
        };
        DialogWatch watch;
        bool closed = false;
        int result = wxID_NONE;
        std::function<bool()> cancelRequested;
        watch.onTick = [&](zel::ProgressDialog& dialog) {
            if (!c.closedByUser) {
                if (HasProgressText(watch.percents))
                    gate.open = true;
                return;
            }
            if (gate.reached && !closed) {
                closed = true;
                dialog.Close();   // what the close box sends
            }
            if (cancelRequested())
                gate.open = true;
        };

        bool finishedWhenClosed = false;
        zel::WorkResult r;
        if (c.work == Work::Packing) {
            const fs::path folder = t.path() / "Reports.2019";
            MakeFolder(folder);
            zel::ArchiveName name;
            ASSERT_FALSE(zel::NameArchive(Wx(folder), name));
            zel::PackOptions options;
            options.onProgress = onProgress;
            PackingWorker worker(folder, options);
            cancelRequested = [&worker] { return worker.CancelRequested(); };
            MyprgdlgZip dialog(kProduct, zel::ZipDialogMessage(name.folderName), worker);
            result = watch.Run(dialog);
            finishedWhenClosed = worker.Finished();
            r = worker.Wait();
            cancelRequested = nullptr;
            // Packing for the dialog writes nothing.
            EXPECT_EQ(Listing(t.path()), std::vector<std::string>{"Reports.2019"});
        } else {
            MakeFolder(t.path() / "src");
            ASSERT_TRUE(Pack(t.path() / "src").ok());
            zel::ExtractOptions options;
            options.blockBytes = 256 * 1024;
            options.onProgress = onProgress;
            zel::UnzipWorker worker(Wx(t.path() / "src.zip"), options);
            cancelRequested = [&worker] { return worker.CancelRequested(); };
            MyprgdlgUnZip dialog(zel::UnzipDialogTitle(), zel::UnzipDialogMessage("src.zip"), worker);
            result = watch.Run(dialog);
            finishedWhenClosed = worker.Finished();
            r = worker.Wait();
            cancelRequested = nullptr;
            if (c.closedByUser) {
                EXPECT_FALSE(fs::exists(t.path() / "src(2)"));   // a cancel leaves no folder
            } else {
                EXPECT_EQ(FilesBelow(t.path() / "src(2)"), FilesBelow(t.path() / "src"));
            }
        }

        EXPECT_EQ(watch.title.utf8_string(), c.title);
        EXPECT_EQ(watch.message.utf8_string(), c.message);
        // The designed size, or larger where the content needs more room.
        EXPECT_GE(watch.size.x, 350);
        EXPECT_GE(watch.size.y, 170);
        EXPECT_EQ(watch.percentPointSize, 24);
        EXPECT_TRUE(watch.percentBold);
        ASSERT_FALSE(watch.percents.empty());
        EXPECT_EQ(watch.percents.front(), "0 %  ");
        if (c.closedByUser) {
            EXPECT_TRUE(closed);
            EXPECT_EQ(result, wxID_CANCEL);
            EXPECT_EQ(r.status, zel::WorkStatus::Cancelled);
        } else {
            EXPECT_TRUE(finishedWhenClosed);   // closed because the worker ended
            EXPECT_EQ(result, wxID_OK);
            EXPECT_TRUE(r.ok()) << r.failure.Describe();
            EXPECT_TRUE(HasProgressText(watch.percents)) << watch.percents.back();
        }
    }
}

namespace {

// A failed toolkit check fails the test instead of opening a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond << " (" << msg << ") at " << file << ":" << line
                  << " in " << func;
}

// Keeps the toolkit's error records out of message boxes.
class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::fprintf(stderr, "log: %s\n", msg.utf8_str().data());
    }
};

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "no display: run under tests/support/with-display.sh\n");
        return 77;
    }
    if (!wxEntryStart(argc, argv))
        return 2;
    int result = 2;
    if (wxTheApp && wxTheApp->CallOnInit()) {
        wxSetAssertHandler(FailOnAssert);
        QuietLog log;
        wxLog* const previous = wxLog::SetActiveTarget(&log);
        result = RUN_ALL_TESTS();
        wxLog::FlushActive();
        wxLog::SetActiveTarget(previous);
    }
    wxEntryCleanup();
    return result;
}

TEST(ArchiveDialogs, OnceEveryByteIsCountedTheWindowSaysItIsFinishing)
{
    TempDir t;
    const fs::path folder = t.path() / "f";
    MakeFolder(folder);
    Gate gate;
    // The last byte is counted; the worker has not finished yet.
    PackingWorker worker(folder, {}, [&] { gate.Hold(); });
    DialogWatch watch;
    wxString percent, rate, amount;
    watch.onTick = [&](zel::ProgressDialog& progress) {
        if (gate.reached && progress.RateText()->GetLabel() == "Finishing ...") {
            percent = progress.PercentText()->GetLabel();
            rate = progress.RateText()->GetLabel();
            amount = progress.AmountText()->GetLabel();
            gate.open = true;
        }
    };
    MyprgdlgZip dialog("Zelmora File Encryption 1.6", zel::ZipDialogMessage("f"), worker);
    watch.Run(dialog);
    EXPECT_TRUE(worker.Wait().ok());
    EXPECT_EQ(percent, "100 % ");
    EXPECT_EQ(rate, "Finishing ...");
    EXPECT_EQ(amount, "4.19 MB of 4.19 MB");
}
