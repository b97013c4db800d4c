/*
 * Reads each key of the "install" text through ReadKeyValue and fills InstallSettings in one pass:
 * session values go into settings, while page switches, welcome links and folder sources stay
 * outside it for start-up to apply.
 */
#include "program/settings.h"

#include "package/package_names.h"
#include "texts/key_value.h"

namespace sp {

InstallSettings ParseSettings(const std::string& install) {
    InstallSettings parsed;
    SessionSettings& s = parsed.settings;
    const auto value = [&install](const char* key) { return ReadKeyValue(install, key); };
    const auto on = [&value](const char* key) { return value(key) == "1"; };
    // A key given with an empty value gets the fallback, just like a missing key.
    const auto or_else = [](std::string text, const char* fallback) {
        return text.empty() ? std::string(fallback) : text;
    };

    s.ProductName = or_else(value(kKeyProductName), kUnknownProduct);
    s.OldVersion = or_else(value(kKeyOldVersion), kUnknownVersion);
    s.NewVersion = or_else(value(kKeyNewVersion), kUnknownVersion);
    parsed.web = value(kKeyWeb);
    parsed.email = value(kKeyEmail);
    parsed.copyright = value(kKeyCopyright);

    parsed.PageShown[PageWelcome] = on(kKeyShowWelcome);
    parsed.PageShown[PageLicense] = on(kKeyShowLicense);
    parsed.PageShown[PageReleaseNotes] = on(kKeyShowNotes);
    parsed.PageShown[PageSelectFolder] = on(kKeyShowSelectPath);
    // Set regardless of the text, so there is always at least one page to show.
    parsed.PageShown[PageProgress] = true;

    const std::string silent = value(kKeySilent);
    // Any other value, such as "3" or none, gives 0 (the wizard).
    s.SilentMode = silent == "1" ? 1 : silent == "2" ? 2 : 0;
    s.SmartVersionCheck = on(kKeySmartVersionCheck);
    s.SimulatePatch = on(kKeySimulatePatch);
    s.BackupPath = value(kKeyBackupPath);
    // A BackupPath key with an empty value counts as not given.
    s.BackupPathGiven = !s.BackupPath.empty();
    s.WriteLog = on(kKeyWriteLog);
    s.Run = value(kKeyRun);

    parsed.registry_path = value(kKeyRegistryPath);
    parsed.ini_path = value(kKeyIniPath);
    parsed.fixed_path = value(kKeyFixedPath);
    return parsed;
}

}  // namespace sp
