// The interface texts whose original wording names the desktop platform the
// system was first designed for ("Mac", "⌘", "Finder", "Keychain", its
// package manager): here they name what a Linux user has. Every such
// adaptation is listed in this one place so it can be reviewed together.
#pragma once

namespace tomelet::platformTexts {

// Originally "Mac上のDocling処理に失敗しました: %@".
inline constexpr const char* localDoclingFailed = "このコンピュータ上のDocling処理に失敗しました: %@";
// Originally "Mac上のDoclingランタイムを起動できませんでした。…".
inline constexpr const char* localDoclingRuntimeUnavailable =
    "このコンピュータ上のDoclingランタイムを起動できませんでした。配布版はTomeletを再インストールし、開発版はuvの設定を確認してください。";

} // namespace tomelet::platformTexts
