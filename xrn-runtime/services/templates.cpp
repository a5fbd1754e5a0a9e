// Template checks, expansion, and the load and save of the template files.
//
// A placeholder runs from a "{" to the next "}"; the check and the expansion
// read placeholders the same way, so a text that passes the check expands
// without surprises. Line ends are normalised last, after the values are in,
// so a value can never bring an LF onto the air.
#include "xrn-runtime/services/templates.h"

#include <filesystem>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/services/template_files.h"

namespace xrn {

namespace {

bool is_unsupported_control(char32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r') return false;
    return cp <= 31 || (cp >= 127 && cp <= 159);
}

bool known_variable(std::string_view name, std::size_t index) {
    if (name == "mycall" || name == "myname" || name == "mylocator") return true;
    return name == "peercall" && index != kTemplateBeacon;
}

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\r');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out.push_back('\r');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::expected<void, std::string> automation_validate_template(std::string_view text, std::size_t index) {
    if (text.size() > kTemplateMaxBytes) return std::unexpected(std::string(kTemplateTooLong));
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_next(text, pos);
        if (step.kind == Utf8StepKind::Char && is_unsupported_control(step.code_point)) {
            return std::unexpected(std::string(kTemplateControlChars));
        }
        pos += step.length;
    }
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open)) {
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) return std::unexpected(std::string(kTemplateUnclosed));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (!known_variable(name, index)) return std::unexpected(std::string(kTemplateUnsupported) + std::string(name));
        open = close + 1;
    }
    return {};
}

std::string automation_expand_template(std::string_view text, std::string_view mycall, std::string_view myname,
                                       std::string_view locator, std::optional<std::string_view> peercall) {
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (name == "mycall") {
            out.append(mycall);
        } else if (name == "myname") {
            out.append(myname);
        } else if (name == "mylocator") {
            out.append(locator);
        } else if (name == "peercall" && peercall) {
            out.append(*peercall);
        }
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return normalise_line_ends(out);
}

std::string template_folder(const std::string& config_path) {
    std::filesystem::path parent = std::filesystem::path(config_path).parent_path();
    if (parent.empty()) parent = ".";
    return (parent / kTemplateFolderName).string();
}

std::expected<TemplateTexts, std::string> load_templates(const std::string& folder) {
    TemplateTexts texts;
    for (std::size_t index = 0; index < kTemplateCount; ++index) {
        texts[index] = std::string(kTemplateDefaults[index]);
        const std::string name(kTemplateFileNames[index]);
        // Room for a byte-order mark, which is dropped before the size counts.
        auto read = template_files::read_prefix(folder + "/" + name, kTemplateMaxBytes + 4);
        if (!read) {
            if (read.error().not_found) continue;
            if (read.error().while_opening) return std::unexpected("Template " + name + ": " + read.error().text);
            return std::unexpected(std::move(read.error().text));
        }
        if (read->starts_with("\xEF\xBB\xBF")) read->erase(0, 3);
        // An overlong file is reported as such even when the cut ends inside
        // a character, which would otherwise read as invalid UTF-8.
        if (read->size() > kTemplateMaxBytes) return std::unexpected(std::string(kTemplateTooLong));
        if (!utf8_is_valid(*read)) return std::unexpected(std::string(kTemplateNotUtf8));
        if (auto valid = automation_validate_template(*read, index); !valid) return std::unexpected(valid.error());
        texts[index] = std::move(*read);
    }
    return texts;
}

std::expected<void, std::string> save_template(const std::string& folder, std::size_t index, std::string_view text) {
    if (index >= kTemplateCount) return std::unexpected(std::string(kInvalidTemplate));
    if (auto valid = automation_validate_template(text, index); !valid) return valid;
    return save_file_atomically(folder + "/" + std::string(kTemplateFileNames[index]), text);
}

}  // namespace xrn
