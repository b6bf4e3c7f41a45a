/*
 * Reads bytes up to a line feed or the end of input and decodes them as UTF-8, switching a
 * terminal's echo off before the loop and putting its settings back after it.
 */
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {

bool ReadSecretLine(const QString& prompt, QString& line) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fputs(prompt.toUtf8().constData(), stderr);
        std::fflush(stderr);
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string text;
    int c = 0;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        // Set before the line feed is looked at, so an empty line returns true and only an
        // immediate end of input false.
        any = true;
        if (c == '\n') break;
        text.push_back(char(c));
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's own Enter was not echoed, so the cursor is moved on here.
        std::fputc('\n', stderr);
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    line = QString::fromStdString(text);
    return any;
}

} // namespace platform
