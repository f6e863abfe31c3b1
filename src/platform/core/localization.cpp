/*
 * Looks up interface texts by their Japanese source text and fills in placeholders. One
 * process-wide state behind one mutex holds the table for the current language and, separately,
 * the English table with its reverse. Each is read at first use, and again after a setter has
 * cleared its flag. A text without an entry comes back unchanged, so a missing table shows the
 * source texts. The mutex isn't recursive: the loading helpers expect it to be held, while the
 * public lookups take it themselves and must not be called under it.
 */
#include "platform/core/localization.h"

#include "platform/core/bounded_json.h"
#include "platform/core/english_text.h"
#include "platform/core/files.h"
#include "platform/core/info_dictionary.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tomelet {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

struct State {
    std::mutex mutex;
    // Unset until setInterfaceLanguage is called; until then the environment decides.
    std::optional<InterfaceLanguage> language;
    // Empty means the "strings" folder in dataDirectory().
    std::filesystem::path folder;
    bool loaded = false;
    Table table;
    // The English table whatever the language, for texts that are English in
    // every locale.
    bool englishLoaded = false;
    Table english;
    // The English table read backwards: each translation to its source text.
    Table sources;
};

State& state() {
    // Made on the first call; the language guarantees that this happens once even when threads
    // race.
    static State s;
    return s;
}

InterfaceLanguage languageFromLocale() { return interfaceLanguageOfLocale(Environment::process()); }

// Holds the state's mutex.
void readEnglishTables(const State& s, Table& table) {
    table.clear();
    auto folder = s.folder.empty() ? dataDirectory() / "strings" : s.folder;
    // Every table in strings/en/ (one per subsystem) adds to the lookup.
    std::error_code ec;
    // If the folder can't be opened, ec is set and the iterator is at its end, so the table just
    // stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "en", ec)) {
        if (entry.path().extension() != ".json") continue;
        try {
            auto json = parseBoundedJSON(files::readFile(entry.path()));
            if (!json.is_object()) continue;
            for (auto& [k, v] : json.items()) {
                // emplace keeps the first value of a key, and the order of files in a folder is
                // unspecified. Two tables that translate the same key differently would thus give
                // an unpredictable result.
                if (v.is_string()) table.emplace(k, v.get<std::string>());
            }
        } catch (...) {
            // A damaged table leaves its Japanese source texts.
        }
    }
}

// Holds the state's mutex.
void loadTable(State& s) {
    if (s.loaded) return;
    // Set before the reading, so damaged or missing tables aren't read again at every lookup.
    s.loaded = true;
    s.table.clear();
    // The environment is asked only while loading, so a later change to it doesn't alter the table
    // until a setter clears the flag. For Japanese the table stays empty and each lookup returns
    // its source text.
    auto language = s.language.value_or(languageFromLocale());
    if (language == InterfaceLanguage::japanese) return;
    readEnglishTables(s, s.table);
}

std::string argumentText(const LocalizedArgument& a) {
    if (auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(*i);
    return std::get<std::string>(a);
}

} // namespace

InterfaceLanguage interfaceLanguageOfLocale(const Environment& env) {
    // The first of the variables that is set decides, as for gettext: the
    // first entry of the LANGUAGE priority list ("en:ja"), then the locale.
    // Only a value naming Japanese ("ja", "ja_JP.UTF-8") gives Japanese;
    // "C.UTF-8" and "POSIX" name no language, and a reader on any other
    // desktop reads English sooner than Japanese.
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = env.get(var);
        // "en:ja" becomes "en"; without a colon find gives npos and the whole value stays. An
        // empty first entry, as in ":ja", leaves the decision to the next variable.
        if (v && std::string_view(var) == "LANGUAGE") v = v->substr(0, v->find(':'));
        if (v && !v->empty()) {
            std::string_view s(*v);
            // Something must end the code after "ja", so "ja_JP" counts and "jam" doesn't. The
            // size test comes first, as "ja" alone has no s[2].
            bool japanese = s.substr(0, 2) == "ja" && (s.size() == 2 || s[2] == '_' || s[2] == '.' || s[2] == '@');
            return japanese ? InterfaceLanguage::japanese : InterfaceLanguage::english;
        }
    }
    return InterfaceLanguage::english;
}

InterfaceLanguage currentInterfaceLanguage() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.language.value_or(languageFromLocale());
}

void setInterfaceLanguage(InterfaceLanguage language) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.language = language;
    // The English tables don't depend on the language, so englishLoaded stays as it is.
    s.loaded = false;
}

void setStringTableDirectory(const std::filesystem::path& folder) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.folder = folder;
    s.loaded = false;
    s.englishLoaded = false;
}

std::string localized(std::string_view japanese) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    loadTable(s);
    auto it = s.table.find(japanese);
    return it == s.table.end() ? std::string(japanese) : it->second;
}

std::string localizedCount(std::string_view japanese, std::string_view context, std::int64_t count) {
    std::string key = std::string(context) + "::" + std::string(japanese);
    std::string form = localized(key);
    // localized returns its argument when there is no entry, so an equal text means that none was
    // found. The source is then used without the "context::" prefix, which must not be shown.
    if (form == key) return formatPlaceholders(japanese, {count});
    // From "%lld book|%lld books" the count 1 takes the part before the bar and gives "1 book"; 0
    // and 3 take the part after it, giving "0 books" and "3 books". A form without a bar serves
    // every count.
    if (const auto bar = form.find('|'); bar != std::string::npos)
        form = count == 1 ? form.substr(0, bar) : form.substr(bar + 1);
    return formatPlaceholders(form, {count});
}

// Holds the state's mutex.
void loadEnglish(State& s) {
    if (s.englishLoaded) return;
    s.englishLoaded = true;
    readEnglishTables(s, s.english);
    s.sources.clear();
    for (const auto& [japanese, english] : s.english) {
        // Counts ("context::text", "one|many") are never stored whole.
        if (japanese.find("::") != std::string::npos || english.find('|') != std::string::npos) continue;
        // When several sources share one translation, the first in key order is kept, so going
        // back from English may give another source than the one it came from.
        s.sources.emplace(english, japanese);
    }
}

std::string englishText(std::string_view japanese) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    loadEnglish(s);
    auto it = s.english.find(japanese);
    return it == s.english.end() ? std::string(japanese) : it->second;
}

// Brings a text already shown, in Japanese or English, into the current language by going back to
// its source. It only knows whole table texts: one with its placeholders already filled in usually
// matches nothing and comes back as it is.
std::string relocalized(std::string_view shown) {
    std::string source;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        loadEnglish(s);
        if (s.english.contains(shown)) {
            source = std::string(shown);
        } else if (auto it = s.sources.find(shown); it != s.sources.end()) {
            source = it->second;
        } else {
            return std::string(shown);
        }
    }
    // localized locks the mutex again, so this call must stay outside the block above.
    return localized(source);
}

// Positioned and plain placeholders can be mixed, as only the plain ones advance `next`. With the
// arguments 5 and "x", "%2$@ of %lld" gives "x of 5".
std::string formatPlaceholders(std::string_view format, std::initializer_list<LocalizedArgument> arguments) {
    std::vector<LocalizedArgument> args(arguments);
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        std::string_view rest = format.substr(i + 1);
        if (!rest.empty() && rest[0] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Optional position "N$".
        std::size_t pos = 0, digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            pos = pos * 10 + static_cast<std::size_t>(rest[digits] - '0');
            ++digits;
        }
        std::size_t index = next;
        std::string_view spec = rest;
        if (digits > 0 && digits < rest.size() && rest[digits] == '$') {
            // Positions count from 1. Position 0 wraps round to a huge index, which the range
            // check below turns away.
            index = pos - 1;
            spec = rest.substr(digits + 1);
        } else {
            // Digits without a "$" are no position. The spec then starts with a digit and matches
            // nothing, so "%5d" is printed as it stands.
            digits = 0;
        }
        std::size_t consumed = 0;
        if (spec.substr(0, 3) == "lld") consumed = 3;
        else if (spec.substr(0, 1) == "@") consumed = 1;
        else if (spec.substr(0, 1) == "d") consumed = 1;
        // Not a placeholder, as in "50% off": the percent sign is kept and the loop copies what
        // follows as plain text.
        if (consumed == 0) {
            out += '%';
            continue;
        }
        // The argument's own type decides how it is printed, not the spec, so "%@" also takes a
        // number. A placeholder without an argument disappears from the text.
        if (index < args.size()) out += argumentText(args[index]);
        if (digits == 0) ++next;
        // The loop's own ++i steps over the percent sign. For "%2$lld" this adds 2 for "2$" and 3
        // for "lld", which with that step covers all six characters.
        i += (digits ? digits + 1 : 0) + consumed;
    }
    return out;
}

std::string localizedFormat(std::string_view key, std::initializer_list<LocalizedArgument> arguments) {
    return formatPlaceholders(localized(key), arguments);
}

std::string englishFormat(std::string_view key, std::initializer_list<LocalizedArgument> arguments) {
    return formatPlaceholders(englishText(key), arguments);
}

} // namespace tomelet
