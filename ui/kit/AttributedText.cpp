#include "ui/kit/AttributedText.h"

#include <algorithm>

namespace gw {

AttributedText::AttributedText(const QString& text, const QFont& font, DynamicColor color) {
    append(text, font, color);
}

AttributedText& AttributedText::append(const QString& text, const QFont& font, DynamicColor color) {
    if (text.isEmpty()) return *this;
    runs_.push_back(Run{int(text_.size()), int(text.size()), font, color});
    text_ += text;
    return *this;
}

template <typename Change>
void AttributedText::restyle(int start, int length, Change change) {
    const int size = int(text_.size());
    const int from = std::clamp(start, 0, size);
    const int to = std::clamp(length > size - from ? size : from + std::max(length, 0), from, size);
    if (from == to) return;
    std::vector<Run> result;
    for (const Run& run : runs_) {
        const int runEnd = run.start + run.length;
        if (runEnd <= from || run.start >= to) {
            result.push_back(run);
            continue;
        }
        if (run.start < from) result.push_back(Run{run.start, from - run.start, run.font, run.color});
        Run middle{std::max(run.start, from), std::min(runEnd, to) - std::max(run.start, from), run.font, run.color};
        change(middle);
        result.push_back(middle);
        if (runEnd > to) result.push_back(Run{to, runEnd - to, run.font, run.color});
    }
    runs_ = std::move(result);
}

AttributedText& AttributedText::setAttributes(int start, int length, const QFont& font, DynamicColor color) {
    restyle(start, length, [&](Run& run) {
        run.font = font;
        run.color = color;
    });
    return *this;
}

AttributedText& AttributedText::setFont(int start, int length, const QFont& font) {
    restyle(start, length, [&](Run& run) { run.font = font; });
    return *this;
}

AttributedText& AttributedText::setColor(int start, int length, DynamicColor color) {
    restyle(start, length, [&](Run& run) { run.color = color; });
    return *this;
}

const AttributedText::Run* AttributedText::runAt(int position) const {
    if (runs_.empty()) return nullptr;
    for (const Run& run : runs_) {
        if (position >= run.start && position < run.start + run.length) return &run;
    }
    return position <= 0 ? &runs_.front() : &runs_.back();
}

}  // namespace gw
