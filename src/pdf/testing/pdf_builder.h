// Small PDF documents made in test code: well-formed ones with known text,
// and the hostile shapes the reader must survive.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::pdf::testing {

// Writes the objects of a PDF and its cross-reference table. Objects are
// numbered from 1 in the order they are added.
class PdfWriter {
 public:
  // Adds an object given as the text between "N 0 obj" and "endobj";
  // returns its number.
  int Add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size());
  }
  // Reserves a number for an object whose body is set later.
  int Reserve() { return Add(""); }
  void Set(int number, std::string body) { objects_[number - 1] = std::move(body); }
  // A stream object with `data` as its (already encoded) content.
  int AddStream(std::string_view data, std::string_view extra_keys = "") {
    return Add("<< /Length " + std::to_string(data.size()) + " " + std::string(extra_keys) +
               " >>\nstream\n" + std::string(data) + "\nendstream");
  }
  std::string Finish(int root) const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " +
           std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

// A PDF literal string for ASCII `text`.
inline std::string PdfString(std::string_view text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// The content stream that shows `lines` one below the other.
inline std::string TextContent(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  std::string content = "BT /F1 11 Tf 14 TL 56 780 Td\n";
  for (const std::string& line : lines) content += PdfString(line) + " Tj T*\n";
  return content + "ET";
}

// A document with one page per entry of `pages`, each showing its lines in
// Helvetica; a page without lines has no text.
inline std::string MakePdf(const std::vector<std::vector<std::string>>& pages) {
  PdfWriter w;
  int catalog = w.Reserve();
  int tree = w.Reserve();
  int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const auto& lines : pages) {
    int content = w.AddStream(TextContent(lines));
    int page = w.Add("<< /Type /Page /Parent " + std::to_string(tree) +
                     " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                     std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) +
                     " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  w.Set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  return w.Finish(catalog);
}

}  // namespace quorvel::pdf::testing
