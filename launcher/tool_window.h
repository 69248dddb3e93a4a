#pragma once
// What the launcher's tool windows share: they open modally over the start window, and their
// "数据恢复" buttons hand off to the recovery program, after which the tool window and the start
// window close.

#include <QDialog>

#include "launcher/engine_handoff.h"

class ToolWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

signals:
    // The recovery program runs; the launcher closes.
    void engineStarted();

protected:
    void handOff() {
        if (HandOffToEngine(this)) {
            accept();
            emit engineStarted();
        }
    }
};
