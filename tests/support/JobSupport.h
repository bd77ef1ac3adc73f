// Shared pieces of the job tests: a share of one home for the process, a
// recording front end.
#pragma once

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"
#include "jobs/Jobs.h"
#include "store/ScrambleCodec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zel::test {

// The data home is fixed for the whole process (GLib reads XDG_DATA_HOME
// once), so every test shares it and gets a work folder of its own.
inline const ScratchHome& ProcessHome()
{
    static const ScratchHome home("zel-jobs");
    return home;
}

// One test's share of the process home: a folder of its own there (`root`),
// with a `work` folder in it, and the shared data home (`data`), from which
// the program's folder and the trash go when the test ends.
class HomeShare {
public:
    HomeShare() : root(m_dir.path()), data(ProcessHome().DataHome()), work(root / "work")
    {
        fs::create_directories(work);
    }
    ~HomeShare()
    {
        RemoveTree(data / "Trash");
        RemoveTree(data / "ZelmoraFileEncryption");
    }
    HomeShare(const HomeShare&) = delete;
    HomeShare& operator=(const HomeShare&) = delete;

private:
    TempDir m_dir{"test", ProcessHome().Root()};   // first: the paths below are made from it

public:
    const fs::path root, data, work;
};

struct Said {
    wxString text;
    MessageKind kind;
    wxString caption;
};

// Records what a job tells the user and answers its questions from a script.
class RecordingUi final : public UserServices {
public:
    std::vector<Said> said;
    std::vector<wxString> asked;
    std::deque<bool> yesNoAnswers;
    std::deque<Answer> yesNoCancelAnswers;
    std::deque<wxString> passwords;
    std::vector<wxString> progressTitles;
    bool cancelPacking = false;
    bool cancelTransform = false;
    bool cancelExtraction = false;
    // Runs while the job waits for its worker, on the job's thread.
    std::function<void(WorkKind, Worker&)> duringWait;

    void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) override
    {
        said.push_back({text, kind, caption});
    }
    Answer AskYesNoCancel(const wxString& text, const wxString& caption) override
    {
        asked.push_back(caption + ": " + text);
        if (yesNoCancelAnswers.empty())
            return Answer::Cancel;
        const Answer a = yesNoCancelAnswers.front();
        yesNoCancelAnswers.pop_front();
        return a;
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
    // Each call takes the next of `passwords`; none left means the user cancels.
    std::optional<wxString> AskPassword(const wxString& text, const wxString&) override
    {
        asked.push_back(text);
        if (passwords.empty())
            return std::nullopt;
        const wxString p = passwords.front();
        passwords.pop_front();
        return p;
    }
    void WaitFor(WorkKind kind, const wxString& title, const wxString& message, Worker& worker) override
    {
        progressTitles.push_back(title + "|" + message);
        if ((kind == WorkKind::Packing && cancelPacking) || (kind == WorkKind::Transform && cancelTransform) ||
            (kind == WorkKind::Extraction && cancelExtraction))
            worker.Cancel();
        if (duringWait)
            duringWait(kind, worker);
    }

    wxString LastText() const { return said.empty() ? wxString() : said.back().text; }
};

} // namespace zel::test
