// The reference engine's edits of an agent's configuration, on any file: every byte outside the
// vantrel entry is kept, or the file is refused unchanged. The first byte chooses JSON or TOML.
#include "agent_config.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using ordered = nlohmann::ordered_json;

[[noreturn]] void broken()
{
    std::abort();
}

// The document without the vantrel entry (and without "mcpServers" when `keepServers` is false and
// only the entry was in it).
ordered withoutEntry(ordered document, bool dropEmptyServers)
{
    if (document.is_object() && document.contains("mcpServers") && document["mcpServers"].is_object()) {
        document["mcpServers"].erase("vantrel");
        if (dropEmptyServers && document["mcpServers"].empty())
            document.erase("mcpServers");
    }
    return document;
}

// Whether `after` is `before` with one run of bytes put in somewhere, in place of nothing but white
// space (what an empty object held between its braces).
bool isOneInsertion(std::string_view before, std::string_view after)
{
    return engine::differenceOf(before, after).before.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string_view withoutByteOrderMark(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

void checkJson(std::string_view original)
{
    ordered const wanted = { { "command", "/opt/vantrel/vantrel-mcp" }, { "args", ordered::array() } };
    auto before = ordered::parse(withoutByteOrderMark(original), nullptr, false);
    auto installed = engine::setJsonServer(original, &wanted);
    if (!installed)
        return; // refused: the caller writes nothing
    std::string const updated = installed.value().value_or(std::string(original));
    auto after = ordered::parse(withoutByteOrderMark(updated), nullptr, false);
    if (after.is_discarded() || !after.is_object() || !after["mcpServers"]["vantrel"].is_object())
        broken();
    if (nlohmann::json::parse(after["mcpServers"]["vantrel"].dump()) != nlohmann::json::parse(wanted.dump()))
        broken();
    if (!before.is_discarded()) {
        bool hadServers = before.is_object() && before.contains("mcpServers");
        if (withoutEntry(after, !hadServers) != withoutEntry(before, !hadServers))
            broken();
    }
    auto found = engine::findJsonServer(updated, wanted);
    if (!found || !found.value().present || !found.value().current)
        broken();

    auto removed = engine::setJsonServer(updated, nullptr);
    if (!removed || !removed.value())
        broken();
    // Without an entry before, the install only inserts; removing it then gives the file back byte
    // for byte when other servers were there (an empty object cannot say how it was laid out).
    bool hadServers = before.is_object() && before.contains("mcpServers") && before["mcpServers"].is_object();
    bool hadNoEntry = before.is_object() && !(hadServers && before["mcpServers"].contains("vantrel"));
    if (hadNoEntry && !isOneInsertion(original, updated))
        broken();
    if (hadNoEntry && hadServers && !before["mcpServers"].empty() && *removed.value() != original)
        broken();
}

void checkToml(std::string_view original)
{
    engine::ServerEntry const wanted { "/opt/vantrel/vantrel-mcp", std::string("/home/a \"b\"/data") };
    auto present = engine::findTomlServer(original, wanted);
    auto installed = engine::setTomlServer(original, &wanted);
    if (!installed) {
        if (present)
            broken(); // a file that can be read can be edited
        return;
    }
    if (!present)
        broken();
    std::string const updated = installed.value().value_or(std::string(original));
    auto found = engine::findTomlServer(updated, wanted);
    if (!found || !found.value().present || !found.value().current)
        broken();
    auto removed = engine::setTomlServer(updated, nullptr);
    if (!removed)
        broken();
    // A file of nothing but white space becomes the table alone, after its byte order mark.
    bool const blank = withoutByteOrderMark(original).find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank && updated.starts_with("\xEF\xBB\xBF") != original.starts_with("\xEF\xBB\xBF"))
        broken();
    if (!present.value().present && !blank) {
        // A new table only follows what was there, and removing it gives that back (with the line
        // end the install added to a last line that had none).
        if (updated.compare(0, original.size(), original) != 0)
            broken();
        std::string const after = removed.value().value_or(updated);
        if (after != original && after != std::string(original) + "\n" && after != std::string(original) + "\r\n")
            broken();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] & 1)
        checkToml(text);
    else
        checkJson(text);
    return 0;
}
