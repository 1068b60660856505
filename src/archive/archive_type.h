// An archive's type, told by its content (libmagic, and a small signature table for the
// types it may not know), and whether a name claims an archive.
#pragma once

#include <magic.h>

#include <string>
#include <string_view>
#include <vector>

namespace hawklet::archive {

// kCount is no type: it is how many there are, each with its row in archive_type.cc.
enum class ArchiveType { kNone, kZip, k7z, kArj, kLha, kRar, kArc, kCab, kZoo, kAce, kTar, kCount };

// The setup folder's name for a type: "zip", "7z", "arj", "lha", ...; "" for kNone.
const char* TypeName(ArchiveType type);
// The type's name in a sentence: "a zip archive", "an arj archive".
std::string ArchiveOfType(ArchiveType type);
// The type a setup folder's name names; kNone for any other name.
ArchiveType TypeNamed(std::string_view name);
// The extension its archiver gives a new archive of the type, with the dot: ".zip", ".lzh";
// "" for kNone.
std::string_view UsualExtension(ArchiveType type);
// True where the format can be listed (libarchive, or the readers of arj and arc), so the
// result can be checked. Only tests ask it.
bool CanList(ArchiveType type);

// The type a MIME type names, kNone for anything else (a word processor file is a zip inside,
// but no archive of a board's).
ArchiveType TypeFromMime(std::string_view mime);
// The type the first bytes of a file show, by the signature table; kNone when none matches.
ArchiveType TypeFromSignature(std::string_view head);
// The type a file name's extension claims (.ZIP, .lzh, .a01, .tar.gz ...), in any case.
ArchiveType TypeFromName(std::string_view name);

// True for the name of a document or program that is a zip inside (.docx, .jar, .epub ...):
// no archive of a board's.
bool IsZipDocumentName(std::string_view name);
// True when a zip's member paths show a document or a program, not an archive: the Office
// documents' [Content_Types].xml, a Java archive's META-INF/MANIFEST.MF, or the "mimetype"
// member that OpenDocument and EPUB files lead with.
bool IsZipBasedDocument(const std::vector<std::string>& memberPaths);

// Tells the type of files by their content; loads the magic database on first use.
class TypeDetector {
 public:
  TypeDetector() = default;
  ~TypeDetector();
  TypeDetector(const TypeDetector&) = delete;
  TypeDetector& operator=(const TypeDetector&) = delete;

  // The type of the open regular file, from its first bytes. The signature table answers
  // for the archive formats it knows. libmagic (its database is 8 MB, loaded only when
  // needed) answers for a zip not named like one (a word processor file or a Java archive is
  // a zip inside, but no archive of a board's) and for a name that claims an archive the
  // table does not see. A gzip, bzip2 or xz file is a tar when a tar is inside it.
  ArchiveType Detect(int fd, std::string_view name);

 private:
  magic_t cookie_ = nullptr;
  bool loaded_ = false;
};

}  // namespace hawklet::archive
