#include "client/compact_json_head.h"

#include <algorithm>
#include <map>

#include "client/json_text.h"
#include "platform/text_encoding.h"

namespace {

// Texts are repaired and written in pieces of about this many bytes.
constexpr size_t kPieceSize = 16384;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether the UTF-8 repair of the whole text starts a sequence at text[at]: no valid
// sequence spans a byte that is no continuation byte, nor one that follows three
// continuation bytes, since no sequence is longer than four bytes. So the repair of
// the pieces between such places, put together, is the repair of the whole.
bool startsSequence(const char* text, size_t at) {
    if (!isContinuation(static_cast<unsigned char>(text[at]))) return true;
    if (at < 3) return false;
    for (size_t i = at - 3; i < at; ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

class HeadWriter {
public:
    HeadWriter(size_t keep, std::string& head) : keep_(keep), head_(head) {}

    size_t total() const { return total_; }

    void value(const Json::Value& value) {
        switch (value.type()) {
            case Json::stringValue: {
                const char* begin = nullptr;
                const char* end = nullptr;
                value.getString(&begin, &end);
                text(begin, static_cast<size_t>(end - begin));
                break;
            }
            case Json::arrayValue:
                add("[", 1);
                for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
                    if (i > 0) add(",", 1);
                    this->value(value[i]);
                }
                add("]", 1);
                break;
            case Json::objectValue: {
                // Members in the order of their repaired names; two names that repair
                // to the same text are one member, the later one in the original
                // order, as in withValidUtf8.
                std::map<std::string, const Json::Value*> members;
                for (auto it = value.begin(); it != value.end(); ++it) {
                    members[platform::repairUtf8(it.name())] = &*it;
                }
                add("{", 1);
                bool first = true;
                for (const auto& member : members) {
                    if (!first) add(",", 1);
                    first = false;
                    text(member.first.data(), member.first.size());
                    add(":", 1);
                    this->value(*member.second);
                }
                add("}", 1);
                break;
            }
            default: {
                const std::string json = toCompactJson(value);
                add(json.data(), json.size() - 1);  // without the final line feed
                break;
            }
        }
    }

private:
    void add(const char* data, size_t size) {
        if (head_.size() - start_ < keep_) head_.append(data, std::min(size, keep_ - (head_.size() - start_)));
        total_ += size;
    }

    // A JSON string, written as the writer writes a text: the writer escapes each
    // character on its own, so the pieces' strings without their quotes add up to it.
    void text(const char* data, size_t size) {
        add("\"", 1);
        size_t at = 0;
        while (at < size) {
            size_t end = std::min(size, at + kPieceSize);
            while (end < size && !startsSequence(data, end)) ++end;
            const std::string piece =
                toCompactJson(Json::Value(platform::repairUtf8(std::string(data + at, end - at))));
            add(piece.data() + 1, piece.size() - 3);  // without the quotes and the line feed
            at = end;
        }
        add("\"", 1);
    }

    size_t keep_;
    std::string& head_;
    size_t start_ = head_.size();
    size_t total_ = 0;
};

}  // namespace

size_t compactJsonHead(const Json::Value& value, size_t keep, std::string& head) {
    HeadWriter writer(keep, head);
    writer.value(value);
    return writer.total();
}
