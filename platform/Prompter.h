#pragma once
// Modal message boxes. The console's operator messages are fixed texts with a
// caption and a set of buttons; the Qt application shows them with
// QMessageBox, tests use RecordingPrompter to see every box and script the
// answers.
//
// Thread rules: loop thread only (a box blocks the loop thread while shown).

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace nw {

inline constexpr const char* kAppTitle = "Nodewarden";

enum class Buttons { Ok, YesNo };
enum class BoxIcon { None, Information, Question, Warning, Error };
enum class Answer { Ok, Yes, No, Cancel };

struct MessageBox {
    std::string text;
    // No caption of its own: the box shows the application title.
    std::optional<std::string> caption;
    Buttons buttons = Buttons::Ok;
    BoxIcon icon = BoxIcon::None;

    std::string shownCaption() const { return caption ? *caption : std::string(kAppTitle); }
};

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual Answer show(const MessageBox& box) = 0;

    Answer message(std::string text, std::optional<std::string> caption = std::nullopt) {
        return show({std::move(text), std::move(caption), Buttons::Ok, BoxIcon::None});
    }
    Answer question(std::string text, std::optional<std::string> caption,
                    BoxIcon icon = BoxIcon::None) {
        return show({std::move(text), std::move(caption), Buttons::YesNo, icon});
    }
};

// Records every box; answers from a script, then Ok/Yes by default.
class RecordingPrompter : public Prompter {
public:
    Answer show(const MessageBox& box) override {
        shown.push_back(box);
        if (!answers.empty()) {
            Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return box.buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }
    std::vector<MessageBox> shown;
    std::deque<Answer> answers;
};

} // namespace nw
