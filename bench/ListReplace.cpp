// warolin-bench-lists: how long the control-lists window takes to show the
// three lists of a new reading. The window is shown as the program shows it
// (maximised); each round empties the three lists as a reading does when it
// starts, then times, for lists of N entries each:
//   the replacement of the three lists (the views reset their models),
//   the seven numbers shown as the reading ends,
//   and the events handled until every list has painted its new lines.
// Usage: warolin-bench-lists [ENTRIES [ROUNDS]] (default 1000000 and 5).
// Prints one line per round, "round <n> <total ms> <replace ms> <paint ms>",
// and ends with status 1 when a list did not paint.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include "Application.h"
#include "EntryStore.h"
#include "ListBox.h"
#include "Look.h"
#include "WindowDialogs.h"
#include "listen.h"
#include "ui_listen.h"

namespace {

using namespace warolin;

/// No reading is started here; the window only needs someone to ask.
class NoSettings : public SettingsHolder {
  public:
    Settings CurrentSettings() const override { return {}; }
};

/// Notes whether a list's viewport has painted since the last Reset.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(ListBox* list) : list_(list) {
        list_->viewport()->installEventFilter(this);
    }
    void Reset() { painted_ = false; }
    /// Painted with `rows` lines in its model.
    bool Painted(int rows) const { return painted_ && list_->model()->rowCount() == rows; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted_ = true;
        return false;
    }

  private:
    ListBox* list_;
    bool painted_ = false;
};

/// Entries shaped like a reading's: relative paths a few levels deep, in
/// order, every one different.
struct Entries {
    std::shared_ptr<EntryStore> store = std::make_shared<EntryStore>();
    std::deque<EntryStore::Id> ids;

    Entries(std::size_t count, const char* kind) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text = "Abteilung " + std::to_string(i / 100000) + "/Vorgänge " +
                                     std::to_string(i / 1000 % 100) + "/" + kind + " " +
                                     std::to_string(i);
            ids.push_back(store->AddText(text));
        }
    }
};

double Ms(qint64 ns) {
    return static_cast<double>(ns) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    SetUpApplication(app);
    ApplyLook(app);

    NoSettings settings;
    MessageBoxDialogs dialogs;
    TListenForm form(settings, dialogs);
    form.ShowForReading();
    auto& c = form.Controls();
    ListBox* const boxes[] = {c.FVerz1, c.FDateien1, c.ZDateien1};
    PaintWatch watches[] = {PaintWatch(boxes[0]), PaintWatch(boxes[1]), PaintWatch(boxes[2])};
    auto& state = form.Engine().State();
    VisibleList* const lists[] = {&state.FVerz1, &state.FDateien1, &state.ZDateien1};
    const int rows = static_cast<int>(count);

    // Handles events until every list has painted `expected` lines; false
    // when that does not happen within a minute.
    const auto settle = [&](int expected) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
            bool all = true;
            for (const auto& watch : watches)
                all = all && watch.Painted(expected);
            if (all)
                return true;
            if (waited.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    };

    std::printf("entries %zu per list, platform %s\n", count,
                qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);
    for (int round = 1; round <= rounds; ++round) {
        // A reading begins with empty lists.
        for (VisibleList* list : lists)
            list->Clear();
        for (auto& watch : watches)
            watch.Reset();
        if (!settle(0)) {
            std::fprintf(stderr, "warolin-bench-lists: the emptied lists were not painted\n");
            return 1;
        }
        // The files to delete are the files to copy, as after a reading.
        Entries missing(count, "Ordner");
        Entries files(count, "Brief");
        std::deque<EntryStore::Id> toDelete = files.ids;
        for (auto& watch : watches)
            watch.Reset();

        QElapsedTimer clock;
        clock.start();
        lists[0]->Replace(missing.store, std::move(missing.ids));
        lists[1]->Replace(files.store, std::move(files.ids));
        lists[2]->Replace(files.store, std::move(toDelete));
        Counts counts;
        counts.missingDirectories = lists[0]->Count();
        counts.filesToCopy = lists[1]->Count();
        counts.filesToDelete = lists[2]->Count();
        form.ShowCounts(counts);
        form.RepaintNow();
        const qint64 replaced = clock.nsecsElapsed();
        if (!settle(rows)) {
            std::fprintf(stderr, "warolin-bench-lists: the new lists were not painted\n");
            return 1;
        }
        const qint64 total = clock.nsecsElapsed();
        std::printf("round %d %.1f %.1f %.1f\n", round, Ms(total), Ms(replaced),
                    Ms(total - replaced));
        std::fflush(stdout);
    }
    return 0;
}
