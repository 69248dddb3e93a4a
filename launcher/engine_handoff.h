#pragma once
// The hand-off from the launcher to the recovery program: the embedded engine is written to a per-user
// folder and started as a process of its own; the launcher then closes. Nothing else passes between
// the two programs.

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <span>

class QWidget;

struct EngineStart {
    bool ok = false;
    pid_t pid = 0;
    QString error;  // what went wrong, for the user
};

// $XDG_DATA_HOME/zantro, or ~/.local/share/zantro when XDG_DATA_HOME is unset or not absolute.
[[nodiscard]] QString EngineFolder();

// Writes image as "zantro" into folder and starts it without arguments, without waiting. The folder is
// created with mode 0700 when missing and refused when it is not a real folder owned by this user or
// when others may write to it (anyone who can write there could swap the program we start). The file
// is written to a temporary name with mode 0700 and renamed over the old one, so a stale or damaged
// copy is always replaced and a half-written one is never started.
[[nodiscard]] EngineStart WriteAndStartEngine(std::span<const std::uint8_t> image, const QString& folder);

// Hands off to the embedded engine. True when it runs; on failure the reason is shown in a message box
// over parent and the caller stays open.
[[nodiscard]] bool HandOffToEngine(QWidget* parent);
