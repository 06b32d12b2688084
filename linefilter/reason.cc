#include "reason.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace korvelan {

void Reason::Name(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // C1 controls: raw, or as UTF-8 (C2 80 to C2 9F).
    const bool c1 =
        (byte >= 0x80 && byte < 0xa0 &&
         (i == 0 || static_cast<unsigned char>(name[i - 1]) != 0xc2)) ||
        (byte == 0xc2 && i + 1 < name.size() &&
         static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(name[i + 1]) < 0xa0);
    if (byte < 0x20 || byte == 0x7f) {
      Put('^');
      Put(static_cast<char>(byte ^ 0x40));
    } else if (c1) {
      constexpr char kHex[] = "0123456789abcdef";
      Put('\\');
      Put('x');
      Put(kHex[byte >> 4]);
      Put(kHex[byte & 15]);
    } else {
      Put(name[i]);
    }
  }
}

// A target file is looked up in the current directory alone, so the
// directory is its reason; a list's name says where it was looked for.
void DescribeOpen(Host& host, const char* who, const OpenTrouble& trouble,
                  bool list, Reason* reason) {
  switch (trouble.why) {
    case OpenFailure::kMissing:
      if (trouble.matches >= 2) {
        reason->Set(who, trouble.matches == 2
                             ? "two files match it in another letter case: "
                             : "several files match it in another letter "
                               "case: ");
        reason->Name(trouble.first.data());
        reason->Add(", ");
        reason->Name(trouble.second.data());
        if (trouble.matches > 2) reason->Add(", ...");
      } else if (!list) {
        std::array<char, PATH_SIZE> cwd;
        if (host.CurrentDirectory(cwd.data(), cwd.size()) != 0) {
          std::memcpy(cwd.data(), ".", 2);
        }
        reason->Set(who, "no such file in ");
        reason->Name(cwd.data());
        reason->Add(", the current directory");
      } else {
        reason->SetError(host, who,
                         trouble.error != 0 ? trouble.error : ENOENT);
      }
      return;
    case OpenFailure::kFolder:
      reason->Set(who, "it is a folder");
      return;
    case OpenFailure::kNotRegular:
      reason->Set(who, "it is no regular file (a FIFO, a device or a socket)");
      return;
    case OpenFailure::kLink:
      reason->Set(who,
                  "it leads through another user's symbolic link to a file "
                  "that is not theirs");
      return;
    case OpenFailure::kSecondName:
      reason->Set(who,
                  "it is a second name (a hard link) that one who may write "
                  "its folder could have made to a file that is not theirs");
      return;
    case OpenFailure::kMoved:
      reason->Set(who, "it kept changing hands while it was opened");
      return;
    case OpenFailure::kRefused:
    case OpenFailure::kNone:
      reason->SetError(host, who, trouble.error);
      return;
  }
}

}  // namespace korvelan
