#include "gui/Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "sysmsg/sysmsg.h"
#include "Native.h"
#include "Session.h"
#include "StartResources.h"
#include "Sync.h"
#include "Text.h"

using gui_detail::FromQt;
using gui_detail::ToQt;

namespace {

// What a box shows of its text. Only CR LF, LF or CR break a line. A text too long to read in a
// box (a pasted megabyte, say) shows its start and its end: laying out all of it would hold the
// window for seconds, and Ctrl+C still copies every character.
QString ShownText(const QString& text) {
    constexpr qsizetype kHead = 1500, kTail = 300, kRun = 80;
    QString shown = text.size() <= kHead + kTail + 1
                        ? text
                        : text.left(kHead) + QChar(0x2026) + text.right(kTail);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    // A long run without a space could not wrap and would stretch the box off the screen: allow a
    // break (a zero-width space) every kRun characters of such a run.
    QString wrapped;
    wrapped.reserve(shown.size() + shown.size() / kRun);
    qsizetype run = 0;
    for (const QChar c : shown) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kRun) {
            wrapped += QChar(0x200B);
            run = 1;
        }
        wrapped += c;
    }
    return wrapped;
}

// The message box as the program's platform shows it, with Ctrl+C copying caption, text and
// button in that platform's plain-text layout, so people can paste an error into a report.
class ErrorBox : public QMessageBox {
public:
    ErrorBox(const std::string& caption, const std::string& text, const QString& buttonText)
        : FCaption(ToQt(caption)), FText(ToQt(text)), FButtonText(buttonText) {
        setIcon(QMessageBox::Critical);
        setWindowTitle(FCaption);
        setTextFormat(Qt::PlainText);
        setText(ShownText(FText));
        QPushButton* ok = addButton(QMessageBox::Ok);
        ok->setText(FButtonText);
        setDefaultButton(ok);
        setEscapeButton(ok);
        // A box has a caption and a close button, nothing to minimise or maximise.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // A message box is modal by default, and Qt drops the window manager's close request for
        // every window a modal one blocks. ShowBox disables the other windows instead.
        setWindowModality(Qt::NonModal);
        setObjectName(QStringLiteral("ErrorBox"));
        // The text as given, CR LF and all, for whoever inspects the box.
        setProperty("udpchatText", FText);
    }

    QString CopyText() const {
        const QString rule = QStringLiteral("---------------------------\r\n");
        return rule + FCaption + QStringLiteral("\r\n") + rule + FText + QStringLiteral("\r\n") + rule +
               FButtonText + QStringLiteral("\r\n") + rule;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(CopyText());
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void showEvent(QShowEvent* event) override {
        ReserveCaptionWidth();
        QMessageBox::showEvent(event);  // sizes the box for its text and its button row
        CentreFrame();
        // The window manager frames the box only once it is shown, so the first centring takes
        // the frame to be the box alone. Follow the window until it is seen centred in its frame.
        if (QWindow* window = windowHandle()) {
            window->installEventFilter(this);
            // Qt's Wayland title bar minimises the window itself, and the widget is not told.
            if (OnWayland() && !FWatchingState) {
                FWatchingState = true;
                connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
                    if (state == Qt::WindowMinimized) BringBack();
                });
            }
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!FSettled && watched == windowHandle() &&
            (event->type() == QEvent::Expose || event->type() == QEvent::Move || event->type() == QEvent::Resize))
            FollowFrame();
        return QMessageBox::eventFilter(watched, event);
    }

    // A window manager may iconify a box whatever its hints say, and an iconified box would leave
    // only the disabled window on screen, with no way back to the box: undo it.
    void changeEvent(QEvent* event) override {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
            if (OnWayland()) {
                BringBack();
                return;
            }
            QMetaObject::invokeMethod(this, [this] {
                showNormal();
                raise();
                activateWindow();
            }, Qt::QueuedConnection);
        }
    }

public:
    // A Wayland client can ask to be minimised but never to be restored, and is not told when the
    // compositor minimises it, so a box may be out of sight without the program knowing. Showing
    // it afresh is what always works: the compositor maps a new window, over the one it belongs
    // to, and gives it the keyboard.
    void BringBack() {
        if (FBringBackPending) return;
        FBringBackPending = true;
        QMetaObject::invokeMethod(this, [this] {
            FBringBackPending = false;
            if (!isVisible()) return;
            hide();
            setWindowState(Qt::WindowNoState);
            show();
            raise();
            activateWindow();
        }, Qt::QueuedConnection);
    }

    static bool OnWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

private:
    // The caption is drawn by the window manager in its title font, next to the window's icon and
    // its buttons: the box is at least that wide, so the caption is never cut. That font is not
    // known here; the box's own, in bold, stands for it. The message box sizes itself to its
    // layout, and the button row spans all of it.
    void ReserveCaptionWidth() {
        QFont font = this->font();
        font.setBold(true);
        const QFontMetrics metrics(font);
        int needed = metrics.horizontalAdvance(FCaption) + kTitleBarRoom * metrics.height();
        if (OnWayland()) needed = std::max(needed, WaylandTitleBarWidth());
        const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
        if (auto* buttons = findChild<QDialogButtonBox*>())
            buttons->setMinimumWidth(needed - margins.left() - margins.right());
    }

    // While the window manager is still building the frame, its size can read as less than the
    // box's own: such a frame is waited out. Once the box has been seen centred in a whole frame it
    // is left alone, so a box that the user moves stays where it was put. The centring is done
    // after the event that showed the frame, when the window's own geometry has caught up.
    void FollowFrame() {
        const QMargins frame = windowHandle()->frameMargins();
        if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return;
        if (frame.isNull()) return;  // not framed (yet), or never: the first centring stands
        if (windowHandle()->geometry().topLeft() == CentredCorner(frame) + QPoint(frame.left(), frame.top())) {
            FSettled = true;
            return;
        }
        if (FCentrePending || FCentrings >= kMostCentrings) return;
        FCentrePending = true;
        QMetaObject::invokeMethod(this, [this] {
            FCentrePending = false;
            ++FCentrings;
            CentreFrame();
        }, Qt::QueuedConnection);
    }

    // Where the frame's top left corner goes for the frame to sit in the middle of the screen.
    QPoint CentredCorner(const QMargins& frame) const {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const QSize outer = size().grownBy(frame);
        return {area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2};
    }

    // A window's position is its frame's, so centre the frame, title bar included. The frame is
    // read from the window itself: the widget's own idea of it is renewed only when it moves.
    void CentreFrame() {
        if (!QGuiApplication::primaryScreen()) return;
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) frame = QMargins();
        setGeometry(QRect(CentredCorner(frame) + QPoint(frame.left(), frame.top()), size()));
    }

    // On Wayland the title bar is Qt's own, drawn by the client, unless the compositor draws
    // one. Qt's centres the caption over the whole frame, in the application's font at 14
    // pixels, and shows it only between the icon at the left and its three buttons at the right.
    // Before its first paint it centres by the caption's width in the plain application font.
    int WaylandTitleBarWidth() const {
        constexpr int kFrameSide = 3, kLeftOfCaption = 35, kRightOfCaption = 76, kRounding = 2;
        QFont drawn = QGuiApplication::font();
        drawn.setPixelSize(14);
        const int shown = QFontMetrics(drawn).horizontalAdvance(FCaption);
        const int centred = std::min(shown, QFontMetrics(QGuiApplication::font()).horizontalAdvance(FCaption));
        // The caption spans (frame - centred) / 2 to that plus shown.
        const int frame = std::max(2 * shown - centred + 2 * kRightOfCaption, centred + 2 * kLeftOfCaption);
        return frame + kRounding - 2 * kFrameSide;
    }

    // Room beside the caption, in lines of that font: the icon, the close button, what a window
    // manager adds anyway (openbox draws minimise and maximise whatever the hints say), and the
    // gaps between them.
    static constexpr int kTitleBarRoom = 8;

    QString FCaption, FText, FButtonText;
    // A window manager that keeps moving the box is not fought for ever.
    static constexpr int kMostCentrings = 5;
    int FCentrings = 0;
    bool FCentrePending = false;
    bool FSettled = false;
    bool FBringBackPending = false;
    bool FWatchingState = false;
};

std::vector<QPointer<QMessageBox>>& OpenBoxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

// Shown the way the home platform shows a message box: the other windows are disabled rather
// than blocked by a Qt modal session, so closing the main window still reaches it and ends the
// program, as it would there, while a box is open.
int ShowBox(const std::string& caption, const std::string& text, const QString& buttonText) {
    if (Application->Terminated()) return IDOK;  // closes as soon as it would open
    ErrorBox box(caption, text, buttonText);
    std::vector<QPointer<QWidget>> disabled;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &box || !window->isEnabled() || qobject_cast<QMessageBox*>(window)) continue;
        window->setEnabled(false);
        disabled.emplace_back(window);
    }
    // Kept above the window it belongs to, without a modal session that would swallow its close.
    box.winId();
    for (const QPointer<QWidget>& window : disabled)
        if (window && window->isVisible() && window->windowHandle()) {
            box.windowHandle()->setTransientParent(window->windowHandle());
            break;
        }
    OpenBoxes().push_back(&box);
    // Where a minimised box goes unreported, activating a window it disabled brings it back.
    if (ErrorBox::OnWayland())
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &box, [&box, &disabled](QWindow* focus) {
            for (const QPointer<QWidget>& window : disabled)
                if (focus && window && window->windowHandle() == focus) {
                    box.BringBack();
                    return;
                }
        });
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec(QEventLoop::DialogExec);
    std::erase_if(OpenBoxes(), [&box](const QPointer<QMessageBox>& p) { return p.isNull() || p == &box; });
    for (const QPointer<QWidget>& window : disabled)
        if (window) window->setEnabled(true);
    return IDOK;
}

char gProgramName[] = "udpchat";
char* gArgv[] = {gProgramName, nullptr};
int gArgc = 1;

}  // namespace

struct gui_detail::ApplicationState {
    std::unique_ptr<QApplication> ownedApp;
};

static TApplication gApplication;
TApplication* Application = &gApplication;

TApplication::TApplication() : FState(std::make_unique<gui_detail::ApplicationState>()) {}

// Run tears Qt down when its loop returns. This runs among the process's static destructors:
// after main, or when exit() is called from inside the loop, as Qt's X11 plugin does when the
// X server goes away. Qt's own static objects, made after this one, are already gone then, and
// its event loop may still be on the stack, so no Qt object is destroyed here: the forms and
// Qt go with the process. A receive thread still running waits at the closed gate.
TApplication::~TApplication() {
    gui_detail::CloseSync();
    for (auto& form : FForms) (void)form.release();
    (void)FState->ownedApp.release();
}

void TApplication::Initialize() {
    if (!QApplication::instance()) {
        // Descriptors first: choosing the window system opens a connection to try it.
        gui_detail::GuardStartResources();
        // Qt would abort with advice to reinstall where it cannot open a window: choose first.
        gui_detail::ChooseWindowSystem();
        FState->ownedApp = std::make_unique<QApplication>(gArgc, gArgv);
        gui_detail::EndWindowSystemProbe();
    }
    gui_detail::SetHandlerRunner([](const std::function<void()>& handler) { Application->Dispatch(handler); });
    QGuiApplication::setApplicationName(QStringLiteral("udpchat"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.udpchat.udpchat"));
    // The window's designed font is not on Linux. Liberation Sans comes closest to its widths,
    // so the labels fit the places designed for them; DejaVu Sans is the fallback.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    if (QFile::exists(QStringLiteral(":/MAINICON"))) QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    gui_detail::StartSync();
}

void TApplication::SetTitle(const std::string& title) { FTitle = title; }

namespace {

// Closing the main form ends the application, boxes and all.
class MainFormCloseWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) Application->Terminate();
        return false;
    }
};

}  // namespace

void TApplication::Run() {
    MainFormCloseWatcher watcher;
    if (!FForms.empty()) {
        WidgetOf(FForms.front().get())->installEventFilter(&watcher);
        FForms.front()->Show();
    }
    if (FTerminated) {
        // The end was requested before the loop: one round of messages, then out.
        QCoreApplication::processEvents();
    } else {
        QApplication::exec();
    }
    gui_detail::EndSync();
    FForms.clear();
    if (ErrorBox::OnWayland()) {
        // Qt's Wayland plugin (6.4) can wait for ever in its teardown: for its event thread, which
        // waits in turn for a read that the UI thread had begun. Nothing of ours needs that
        // teardown, and the compositor lets go of the windows when the connection closes.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Qt must go before the process's static objects do; after main it would be too late.
    FState->ownedApp.reset();
}

void TApplication::Terminate() {
    FTerminated = true;
    for (const QPointer<QMessageBox>& box : OpenBoxes())
        if (box) box->done(QMessageBox::Ok);
    QCoreApplication::exit(0);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int) {
    return ShowBox(caption, text, QStringLiteral("OK"));
}

void gui_detail::ShowErrorDisplay(const std::string& caption, const std::string& text) {
    const bool russian = sysmsg::PRIMARYLANGID(sysmsg::UserDefaultLanguage()) == sysmsg::LANG_RUSSIAN;
    ShowBox(caption, text, russian ? QString::fromUtf8("ОК") : QStringLiteral("OK"));
}
