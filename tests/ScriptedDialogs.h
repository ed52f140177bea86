#pragma once

#include "QKDialogs.h"
#include <deque>

namespace qktest
{
    // A dialog seam that records every box and chooser and answers from a script.
    // Answers run at once (synchronously) unless deferred is set, in which case they
    // wait for answerPending(), so a test can change state while a box is "open".
    class ScriptedDialogs : public QKDialogs
    {
    public:
        struct Shown
        {
            String kind;   // "tell", "ask", "open", "save"
            MessageBoxIconType icon = MessageBoxIconType::NoIcon;
            String title, text;
            String buttons;  // "first/second" of a box with its own captions
        };

        std::vector<Shown> shown;
        std::deque<bool> okAnswers;      // for askOkCancel; true when empty
        std::deque<File> fileAnswers;    // for the choosers; File() (cancel) when empty
        bool deferred = false;

        void tell (MessageBoxIconType icon, const String& title, const String& text,
                   std::function<void()> done) override
        {
            shown.push_back ({ "tell", icon, title, text, {} });
            run ([done] { if (done) done(); });
        }

        void askOkCancel (MessageBoxIconType icon, const String& title, const String& text,
                          std::function<void (bool)> answer) override
        {
            shown.push_back ({ "ask", icon, title, text, {} });
            answerOk (std::move (answer));
        }

        void askChoice (MessageBoxIconType icon, const String& title, const String& text,
                        const String& firstButton, const String& secondButton,
                        std::function<void (bool)> answer) override
        {
            shown.push_back ({ "ask", icon, title, text, firstButton + "/" + secondButton });
            answerOk (std::move (answer));
        }

        void chooseFileToOpen (const String& title, const File&, const String&,
                               std::function<void (const File&)> chosen) override
        {
            shown.push_back ({ "open", MessageBoxIconType::NoIcon, title, {}, {} });
            answerFile (std::move (chosen));
        }

        void chooseFileToSave (const String& title, const File&, const String&,
                               std::function<void (const File&)> chosen) override
        {
            shown.push_back ({ "save", MessageBoxIconType::NoIcon, title, {}, {} });
            answerFile (std::move (chosen));
        }

        // Runs the answers held back while deferred was set, oldest first.
        void answerPending()
        {
            auto pending = std::move (held);
            held.clear();
            for (auto& f : pending)
                f();
        }

        int count (const String& kind) const
        {
            int n = 0;
            for (auto& s : shown)
                n += s.kind == kind ? 1 : 0;
            return n;
        }

        String lastText() const { return shown.empty() ? String() : shown.back().text; }

    private:
        void answerOk (std::function<void (bool)> answer)
        {
            const bool ok = okAnswers.empty() ? true : okAnswers.front();
            if (! okAnswers.empty())
                okAnswers.pop_front();
            run ([answer, ok] { if (answer) answer (ok); });
        }

        void answerFile (std::function<void (const File&)> chosen)
        {
            const File f = fileAnswers.empty() ? File() : fileAnswers.front();
            if (! fileAnswers.empty())
                fileAnswers.pop_front();
            run ([chosen, f] { if (chosen) chosen (f); });
        }

        void run (std::function<void()> f)
        {
            if (deferred)
                held.push_back (std::move (f));
            else
                f();
        }

        std::vector<std::function<void()>> held;
    };
}
