#include "Platform/NativeAlert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

#include "Platform/BoundedFile.h"
#include "Platform/Settings.h"
#include "Platform/TextHelpers.h"

namespace Platform {
namespace {

struct AlertAnswers {
    bool loaded = false;
    bool fromFile = false;  // QUARNIX_ALERT_ANSWERS is set and names no FIFO, device, link or folder
    std::vector<std::string> lines;
    std::size_t next = 0;
};

AlertPresenter* gPresenter = nullptr;

AlertAnswers& Answers() {
    static AlertAnswers answers;
    return answers;
}

std::mutex& AnswersMutex() {
    static std::mutex mutex;
    return mutex;
}

// The text on one line: line ends and other control characters become blanks.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return line;
}

void WriteAlertLine(const AlertRequest& request, const std::string& tail) {
    std::string line = "Quarnix alert: " + OneLine(request.message) +
                       (request.informativeText.empty() ? std::string() : ": " + OneLine(request.informativeText)) +
                       " [default: " + OneLine(request.defaultButton) + "] [alternate: " +
                       OneLine(request.alternateButton) + "]" + tail + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

AlertAnswer AskTerminal(const std::string& defaultButton, const std::string& alternateButton) {
    for (;;) {
        std::string prompt = "Choose 1 (" + OneLine(defaultButton) + ") or 2 (" + OneLine(alternateButton) + "): ";
        std::fwrite(prompt.data(), 1, prompt.size(), stderr);
        std::fflush(stderr);
        std::string reply;
        if (!std::getline(std::cin, reply)) return AlertAnswer::kAlternate;
        reply = Trimmed(reply);
        if (reply == "1" || reply == "default") return AlertAnswer::kDefault;
        if (reply == "2" || reply == "alternate") return AlertAnswer::kAlternate;
    }
}

}  // namespace

void LoadAlertService() {
    std::lock_guard<std::mutex> lock(AnswersMutex());
    AlertAnswers& answers = Answers();
    if (answers.loaded) return;
    answers.loaded = true;
    const Settings& settings = GetSettings();
    if (!settings.hasAlertAnswers) return;
    std::string text;
    switch (ReadBoundedRegularFile(settings.alertAnswersFile, kAlertAnswersMaxBytes, text)) {
        case BoundedReadResult::kRead: break;
        // Not a file of answers (a FIFO, a device, a folder, a link, or too large to be one):
        // the setting counts as unset.
        case BoundedReadResult::kNotRegular:
        case BoundedReadResult::kTooLarge: return;
        case BoundedReadResult::kOpenFailed:
            if (errno == ELOOP) return;
            answers.fromFile = true;  // an unreadable file of answers answers nothing: alternate
            return;
        default: answers.fromFile = true; return;
    }
    answers.fromFile = true;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        answers.lines.push_back(Trimmed(text.substr(start, end - start)));
        start = end + 1;
    }
}

namespace {

bool AnswersFromFile() {
    LoadAlertService();
    std::lock_guard<std::mutex> lock(AnswersMutex());
    return Answers().fromFile;
}

}  // namespace

void SetAlertPresenter(AlertPresenter* presenter) { gPresenter = presenter; }

AlertAnswer RunAlert(const std::string& message, const std::string& defaultButton,
                     const std::string& alternateButton) {
    AlertRequest request;
    request.message = message;
    request.defaultButton = defaultButton;
    request.alternateButton = alternateButton;
    return RunAlert(request);
}

AlertAnswer RunAlert(const AlertRequest& request) {
    if (AnswersFromFile()) {
        AlertAnswer answer = AlertAnswer::kAlternate;
        {
            std::lock_guard<std::mutex> lock(AnswersMutex());
            AlertAnswers& answers = Answers();
            if (answers.next < answers.lines.size() && answers.lines[answers.next++] == "default")
                answer = AlertAnswer::kDefault;
        }
        WriteAlertLine(request, answer == AlertAnswer::kDefault ? " answer: default" : " answer: alternate");
        return answer;
    }
    if (gPresenter != nullptr) {
        WriteAlertLine(request, "");
        return gPresenter->Present(request);
    }
    if (isatty(STDIN_FILENO)) {
        WriteAlertLine(request, "");
        return AskTerminal(request.defaultButton, request.alternateButton);
    }
    WriteAlertLine(request, " answer: alternate");
    return AlertAnswer::kAlternate;
}

void ShowPanel(const std::string& title, const std::string& message, const std::string& button, bool critical) {
    std::string line = std::string(critical ? "Quarnix critical panel: " : "Quarnix panel: ") + OneLine(title) +
                       ": " + OneLine(message) + " [" + OneLine(button) + "]\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (gPresenter != nullptr && !AnswersFromFile()) {
        AlertRequest request;
        request.message = title;
        request.informativeText = message;
        request.defaultButton = button;
        request.critical = critical;
        gPresenter->Present(request);
    }
}

}  // namespace Platform
