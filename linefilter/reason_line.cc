#include "reason_line.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "text/cp437.h"

namespace korvelan {

// A name may be another user's, and a terminal's control sequences start
// with a C0 or C1 control: those show as ^X or \xNN, valid UTF-8 as
// itself, and every other byte as \xNN, as the preview shows a name.
void Reason::Name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) {
      Put('^');
      Put(static_cast<char>(byte ^ 0x40));
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(name.substr(i), &c);
    if (length > 0 && ShowsAsItself(c)) {
      Add(name.substr(i, length));
      i += length;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    Put('\\');
    Put('x');
    Put(kHex[byte >> 4]);
    Put(kHex[byte & 15]);
    ++i;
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
