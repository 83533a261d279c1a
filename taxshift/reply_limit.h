// How long a reply can be. Hosts are not told to pass their buffer's size and
// size it from the request, so the plug-in keeps every reply within
// ReplyLimit(request bytes): the request's own length plus the parts of the
// reply that every reply has. Hosts (taxshift-host among them) make their
// buffer that large, plus one zero byte to find the reply's end.
//
// Why a reply the suite's hosts ask for never comes near the limit: every
// byte of a reply is one of
//   - the fixed parts below, which the request never needs to pay for;
//   - "<File>" and "</File>" around each converted path: 13 bytes, for a
//     request element that takes at least 13 bytes when written
//     "<File></File>" (only the short form "<File/>", 7 bytes, takes fewer);
//   - the text of one TargetName and of each File, each text byte of the
//     request giving at most one reply byte: a converted path is never
//     longer than its data file's path (the folder stays, and the name of at
//     least 11 characters becomes its 3-character version + "Toxml.xml");
//     text goes out in the code page it came in; only "&", "<" and ">" are
//     escaped, and in the request "&" and "<" already take as many bytes as
//     their escapes ("&amp;", "&lt;") outside CDATA sections.
// Entity references, the one way a few request bytes could stand for many
// text bytes, are refused with the documents that declare them. What is left
// can outgrow the request only through the short forms: many "<File/>", a
// literal ">" or a CDATA section full of "&" and "<". RequestConvert refuses
// such a request rather than give a reply longer than the limit, so the
// limit holds for every request, whatever it holds.
#pragma once

#include <cstddef>
#include <string_view>

namespace taxshift {

inline constexpr std::string_view kReplyHead =
    "<?xml version=\"1.0\" encoding=\"GBK\"?><Packages><Package><TargetName>";
inline constexpr std::string_view kReplyMiddle = "</TargetName><Files>";
inline constexpr std::string_view kReplyTail = "</Files></Package></Packages>";
inline constexpr std::string_view kReplyFileOpen = "<File>";
inline constexpr std::string_view kReplyFileClose = "</File>";

inline constexpr size_t kReplyFixedBytes = kReplyHead.size() + kReplyMiddle.size() + kReplyTail.size();
static_assert(kReplyFixedBytes == 116, "the README names the number");

// The longest reply that a request of requestBytes bytes (up to its
// terminating zero) can get.
constexpr size_t ReplyLimit(size_t requestBytes) { return requestBytes + kReplyFixedBytes; }

}  // namespace taxshift
