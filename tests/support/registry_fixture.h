// Creates registry values for tests: under Windows (Wine) with the system's own
// "reg add", in the 32-bit view unless told otherwise, as an application's own
// 32-bit installer writes them; on POSIX as .reg files in a temporary folder that
// SELFPATCH_REGISTRY_DIR points at while the fixture lives (POSIX has one view).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "support/temp_dir.h"

namespace sp::test {

class RegistryFixture {
  public:
    // Kinds of values, named as "reg add /t" names them.
    enum class Kind { kString, kExpandString, kDword };
    // The registry view, as "reg add /reg:32" and "/reg:64" name it. On 64-bit
    // Windows HKLM\Software differs between them (WOW6432Node); HKCU\Software
    // does not.
    enum class View { k32, k64 };

    RegistryFixture() {
#ifndef _WIN32
        setenv("SELFPATCH_REGISTRY_DIR", dir_.path().string().c_str(), 1);
#endif
    }
    ~RegistryFixture() {
#ifdef _WIN32
        for (const auto& [key, view] : created_)
            Run("reg delete \"" + key + "\" /f " + Switch(view));
#else
        unsetenv("SELFPATCH_REGISTRY_DIR");
#endif
    }

    // `subkey` made unique to this process: the test programs of both Windows
    // builds run at once in one Wine prefix, and each removes its keys at its end.
    static std::string Unique(const std::string& subkey) {
#ifdef _WIN32
        return subkey + "-" + std::to_string(_getpid());
#else
        return subkey + "-" + std::to_string(getpid());
#endif
    }

    // Sets `name` (empty: the default value) of `root\subkey`, e.g. root
    // "HKEY_CURRENT_USER" and subkey "Software\\Test". Returns false on failure.
    bool Set(const std::string& root, const std::string& subkey, const std::string& name, Kind kind,
             const std::string& data, View view = View::k32) {
#ifdef _WIN32
        const char* type = kind == Kind::kString         ? "REG_SZ"
                           : kind == Kind::kExpandString ? "REG_EXPAND_SZ"
                                                         : "REG_DWORD";
        std::string command = "reg add \"" + root + "\\" + subkey + "\" " +
                              (name.empty() ? std::string("/ve") : "/v \"" + name + "\"") + " /t " +
                              type + " /d \"" + QuoteArgument(data) + "\" /f " + Switch(view);
        created_.insert({root + "\\" + subkey, view});
        return Run(command);
#else
        (void)view;
        std::string& text = sections_[root][subkey];
        std::string line = name.empty() ? "@=" : "\"" + Escape(name) + "\"=";
        if (kind == Kind::kString) {
            line += "\"" + Escape(data) + "\"";
        } else if (kind == Kind::kExpandString) {
            line += "hex(2):";
            for (unsigned char c : data)
                line += Hex(c) + ",00,";
            line += "00,00";
        } else {
            line += "dword:" + std::string(8 - std::min<size_t>(8, data.size()), '0') + data;
        }
        text += line + "\r\n";
        return Flush(root);
#endif
    }

  private:
#ifdef _WIN32
    // Backslashes that end a quoted argument would escape its closing quote.
    static std::string QuoteArgument(const std::string& s) {
        size_t trailing = 0;
        while (trailing < s.size() && s[s.size() - 1 - trailing] == '\\')
            ++trailing;
        return s + std::string(trailing, '\\');
    }
    static bool Run(const std::string& command) {
        return std::system((command + " >NUL 2>NUL").c_str()) == 0;
    }
    static const char* Switch(View view) {
        return view == View::k32 ? "/reg:32" : "/reg:64";
    }
    std::set<std::pair<std::string, View>> created_;
#else
    static std::string Escape(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out;
    }
    static std::string Hex(unsigned char c) {
        static const char kDigits[] = "0123456789abcdef";
        return std::string{kDigits[c >> 4], kDigits[c & 15]};
    }
    bool Flush(const std::string& root) {
        std::ofstream out(dir_.File(root + ".reg"), std::ios::binary);
        out << "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const auto& [subkey, values] : sections_[root])
            out << "[" << root << "\\" << subkey << "]\r\n" << values << "\r\n";
        return static_cast<bool>(out);
    }
    TempDir dir_;
    std::map<std::string, std::map<std::string, std::string>> sections_;
#endif
};

}  // namespace sp::test
