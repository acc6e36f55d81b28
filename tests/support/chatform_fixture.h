// The one chat window of a GUI test executable, and the person's hands on it: typing, pasting,
// clicking, starting and ending the server, reading the log and the sockets the process holds.
//
// The window is the program's global ChatForm, built the way the entry point builds it. A
// started receive thread outlives the test function that started it, so every test that starts
// a server ends it again (StopServer) before it returns.
#pragma once

#include <QObject>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "boxes.h"

class TEdit;
class TButton;

namespace chatform {

// The application title the entry point sets; the default error display's caption.
std::string ApplicationTitle();

// Initialises the application (adopting the test's QApplication), sets the title, creates
// ChatForm (FormCreate runs here) and shows it, active. False when it never became active.
bool CreateMainWindow();

// 1251 bytes shown as Unicode, and Unicode text as the window stores it.
QString Unicode(const std::string& ansi);
std::string Ansi(const QString& text);

// Replaces an edit's contents as a person does: Ctrl+A, Backspace, then one key per character
// (a character outside Latin-1 arrives as the key's text, as an input method delivers it).
// True when the edit then holds exactly `text`.
bool TypeInto(TEdit* edit, const QString& text);
// The same through the clipboard and Ctrl+V, for texts too long to type or holding a tab.
bool PasteInto(TEdit* edit, const QString& text);
// A left click in the middle of the button; returns when the handler has returned.
void Click(TButton* button);

// Fills the sending section and presses "Отправить".
bool Send(const QString& message, const QString& address, const QString& port);

// The system's text for a sockets error code in the user's language, CR LF included.
std::string SystemText(int wsaCode);

// Rows of a QtTest table with one column, "port": whole numbers outside 1-65535, which both
// the server start and sending refuse with the range message.
void AddOutOfRangePortRows();

// The port "Порт отправки: N" shows, or -1 when the label does not have that form.
int ShownSendingPort();

// Rows with one column, "port": texts that are not a whole number, which both the server start
// and sending hand to the default error display as a conversion error.
void AddNotANumberPortRows();

// Rows with columns "error" (an errno injected into a receive) and "wsa" (the code the log then
// reports), for the server's receive failure.
void AddReceiveFailureRows();

// Puts the text into EditServerPort and presses "Запустить"; returns once the handler has.
void PressStart(const std::string& portText);
// Starts the server on `port`; true once the section shows it running. Fast enough to repeat a
// thousand times: the port is set, not typed (TypeInto is for tests of typing).
bool StartServer(std::uint16_t port);
// Ends the running server the only way the program has: its receive fails, with `error` injected
// on one datagram sent to `port` (without one, the port in EditServerPort). True once the section
// is back to not running and nothing holds the port any more. Once a server has not stopped,
// every later call fails at once: a fault that keeps it running costs one wait, not one a test.
bool StopServer(std::uint16_t port, int error = EIO);
bool StopServer();
// The server section as it shows a running server (port label and edit, button disabled, state
// caption), and as it shows none.
bool ServerRunning();
bool ServerStopped();

// Sockets among the process's descriptors; other descriptors (files the toolkit opens for
// fonts and the like) come and go on their own.
int OpenSockets();

// The base of the window's test classes. Between WatchUnexpectedBoxes (in init) and
// EndUnexpectedBoxWatch (in cleanup) a box that no test answers is pressed after 10 s, so an
// unexpected box fails the test instead of hanging it.
class WindowTest : public QObject {
protected:
    void WatchUnexpectedBoxes();
    // Empty, or what stayed open; ends the watch.
    QString EndUnexpectedBoxWatch();

private:
    std::unique_ptr<boxes::Watcher> FUnexpected;
};

std::int64_t LogLineCount();
std::string LogLine(std::int64_t index);
// Runs an event loop, as the program's own does, until the condition holds or the time is up.
// (QTest::qWaitFor sleeps between rounds, which would cap hand-overs at one per round.)
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Waits until the log has at least `count` lines.
bool WaitForLogLines(std::int64_t count, int timeoutMs = 10000);

}  // namespace chatform
