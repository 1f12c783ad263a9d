// A batch of many small files dropped onto the window, against the same batch run by
// the core alone: what the window adds (the log, the progress, the thread hand-over).
// Then the open dialog: how long its first showing takes to list the folder, and a
// showing after all its files were chosen, with a letter typed into its name field.
//
//   QT_QPA_PLATFORM=offscreen window_bench [--files N] [--pairs N]

#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/qt/form1.h"
#include "batch/copy_batch.h"
#include "bench/median.h"

namespace fs = std::filesystem;
using namecopy::bench::Median;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of the calling thread.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void Drop(namecopy::TForm1& form, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QCoreApplication::sendPostedEvents(&form);  // the batch runs once the drop is over
}

// Clicks Button1 and times the dialog from the click until it lists every file of
// `folder`; `answer` then closes it.
double TimeShowing(namecopy::TForm1& form, const QString& folder, int files,
                   const std::function<void(QFileDialog&)>& answer) {
    double seconds = -1;
    QTimer poll;
    poll.setInterval(0);
    const Clock::time_point start = Clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (dialog->directory().absolutePath() != folder) dialog->setDirectory(folder);
        auto* view = dialog->findChild<QListView*>("listView");
        if (view->model()->rowCount(view->rootIndex()) < files) return;
        poll.stop();
        seconds = Seconds(start);
        answer(*dialog);
    });
    poll.start();
    form.findChild<QPushButton*>("Button1")->click();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int files = 20000, pairs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--files") files = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--pairs") pairs = std::max(1, std::atoi(argv[i + 1]));
    }
    const fs::path dir =
        fs::temp_directory_path() /
        ("namecopy-window-bench-" + std::to_string(QCoreApplication::applicationPid()));
    const fs::path in = dir / "in", out = dir / "out";
    fs::create_directories(in);
    std::vector<std::string> sources;
    QList<QUrl> urls;
    const std::string content(4096, 'x');
    for (int i = 0; i < files; ++i) {
        const fs::path path =
            in / (std::to_string(100000 + i) + "!2Order_" + std::to_string(i) + "$x+1.tif");
        std::ofstream(path, std::ios::binary) << content;
        sources.push_back(path.string());
        urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    namecopy::TForm1 form;
    QLineEdit* folder = form.findChild<QLineEdit*>("Edit2");
    QLineEdit* prefix = form.findChild<QLineEdit*>("Edit1");
    folder->setText(QString::fromStdString((out / "").string()));
    prefix->setText("K5");
    form.show();

    std::vector<double> windowThread;  // the time the window's own thread worked
    const auto timeWindow = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        const double threadStart = ThreadSeconds();
        const Clock::time_point start = Clock::now();
        Drop(form, urls);
        const double seconds = Seconds(start);
        windowThread.push_back(ThreadSeconds() - threadStart);
        return seconds;
    };
    const auto timeCore = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> log;
        namecopy::BatchEvents events;
        events.appendLine = [&log](const std::string& line) { log.push_back(line); };
        const Clock::time_point start = Clock::now();
        namecopy::CopyBatch(sources, "K5", (out / "").string(), events);
        return Seconds(start);
    };
    std::vector<double> window, core, ratios;
    for (int pair = 0; pair <= pairs; ++pair) {  // pair 0 is the warm-up
        // Each side goes first in every other pair, so that neither always finds the
        // disk busier.
        double windowTime = 0, coreTime = 0;
        if (pair % 2) {
            coreTime = timeCore();
            windowTime = timeWindow();
        } else {
            windowTime = timeWindow();
            coreTime = timeCore();
        }
        if (pair == 0) continue;
        window.push_back(windowTime);
        core.push_back(coreTime);
        ratios.push_back(windowTime / coreTime);
        std::printf("  pair %d: window %.3f s, core %.3f s, ratio %.2f\n", pair, windowTime,
                    coreTime, ratios.back());
    }
    const int lines = form.findChild<QPlainTextEdit*>("Memo1")->document()->blockCount() - 1;
    std::printf(
        "%d files, %d log lines, %zu copies at once: window %.3f s, core alone %.3f s "
        "(medians of %d), ratio %.2f, median of the pairs' ratios %.2f; the window's thread "
        "busy %.3f s of it\n",
        files, lines, namecopy::CopiesAtOnceFor(sources, (out / "").string()), Median(window),
        Median(core), pairs, Median(window) / Median(core), Median(ratios), Median(windowThread));

    fs::remove_all(out);
    fs::create_directories(out);
    const QString inFolder = QString::fromStdString(in.string());
    // Every file with Ctrl+A, then Open, as a user does once the list is shown; timed to
    // the first line in the log, which comes with the first copy.
    double selectAll = -1, toFirstCopy = -1;
    Clock::time_point opened;
    auto* log = form.findChild<QPlainTextEdit*>("Memo1");
    QMetaObject::Connection firstLine = QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
        if (toFirstCopy < 0 && selectAll >= 0) toFirstCopy = Seconds(opened);
    });
    const double first = TimeShowing(form, inFolder, files, [&](QFileDialog& dialog) {
        auto* view = dialog.findChild<QListView*>("listView");
        // The list as the user sees it: sorted, and the focus in it.
        QTest::qWait(500);
        dialog.activateWindow();
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        const Clock::time_point start = Clock::now();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        selectAll = Seconds(start);
        opened = Clock::now();
        dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
    });
    QObject::disconnect(firstLine);
    std::printf(
        "a choice of all %d files in the open dialog: Ctrl+A %.3f s, Open to the first "
        "copy %.3f s, %zu copies made\n",
        files, selectAll, toFirstCopy,
        static_cast<std::size_t>(
            std::distance(fs::directory_iterator(out), fs::directory_iterator())));
    double keystroke = -1;
    const double again = TimeShowing(form, inFolder, files, [&](QFileDialog& dialog) {
        const Clock::time_point start = Clock::now();
        QTest::keyClicks(dialog.findChild<QLineEdit*>("fileNameEdit"), "1");
        keystroke = Seconds(start);
        dialog.reject();
    });
    std::printf(
        "open dialog in a folder of %d files: first showing %.3f s, after choosing "
        "them all %.3f s, then a letter typed %.3f s\n",
        files, first, again, keystroke);
    fs::remove_all(dir);
    return 0;
}
