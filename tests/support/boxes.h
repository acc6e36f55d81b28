// Answers the program's message boxes in tests: records each one's caption, text and button, then
// presses the button, as a person reading the box would.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

namespace boxes {

struct Box {
    QString caption;
    QString text;    // exactly as the program gave it (CR LF kept)
    QString button;  // the one button's label
    bool icon = false;  // carries the error icon
};

class Answerer : public QObject {
public:
    // While it lives, every message box is recorded and closed after holdMs milliseconds.
    explicit Answerer(int holdMs = 0);
    const QList<Box>& Seen() const { return FSeen; }
    // Waits until `count` boxes have been seen or the deadline passes.
    bool WaitFor(int count, int timeoutMs = 5000);
    void Clear() { FSeen.clear(); }
    // Holds boxes open (not answered) until Release.
    void Hold() { FHolding = true; }
    void Release() { FHolding = false; }
    bool OpenNow() const;

private:
    void Poll();
    QTimer FTimer;
    QList<Box> FSeen;
    QObject* FCurrent = nullptr;
    qint64 FOpenedAt = 0;
    int FHoldMs;
    bool FHolding = false;
};

}  // namespace boxes
