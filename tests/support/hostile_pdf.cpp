/*
 * Builds PDFs as strings in memory. Each builder fills a vector of object bodies whose position
 * fixes the object number: index i becomes object i + 1, and references such as "4 0 R" are
 * written by hand to match. stream() wraps data with its length, and assemble() adds the header,
 * numbering, cross-reference table and trailer. The trailer names object 1 as the root, so the
 * catalog must come first.
 */
#include "support/hostile_pdf.h"

#include <cstdio>
#include <vector>

namespace tarnlow::testing {
namespace {

// Objects 1..n in order, with a cross-reference table that points at each,
// so the reader needs no repair.
std::string assemble(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the first digit of the number. The
    // header is 9 bytes long, which puts object 1 at offset 9.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count includes entry 0, the head of the free list, so four objects give "0 5".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[24];
    // The format requires entries of exactly 20 bytes, line end included, because readers find
    // entry n by multiplying. That is why a space stands before the newline; offset 9 gives
    // "0000000009 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The length covers data alone, not the newline put before endstream.
std::string stream(const std::string& dictionary, const std::string& data) {
  return "<<" + dictionary + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
         "\nendstream";
}

}  // namespace

std::string many_pages_pdf(int pages) {
  // 1 catalog, 2 pages, 3 content, 4 font, then the pages.
  std::vector<std::string> objects = {
      "<</Type/Catalog/Pages 2 0 R>>", "",
      stream("", "BT /F1 48 Tf 72 600 Td (A page of many) Tj ET 0.8 g 72 72 468 400 re f"),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(5 + i) + " 0 R ";
    objects.push_back(
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 3 0 R"
        "/Resources<</Font<</F1 4 0 R>>>>>>");
  }
  // The page list is known only after the loop, so slot 1 was held by an empty string to keep the
  // numbers right. Three pages give the kids 5, 6 and 7.
  objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
  return assemble(objects);
}

std::string page_of_size_pdf(double width, double height) {
  char box[96];
  std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", width, height);
  char fill[96];
  std::snprintf(fill, sizeof fill, "0.5 g 0 0 %.2f %.2f re f", width, height);
  return assemble({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                   std::string("<</Type/Page/Parent 2 0 R/MediaBox") + box + "/Contents 4 0 R>>",
                   stream("", fill)});
}

std::string nested_forms_pdf(int depth) {
  // 1 catalog, 2 pages, 3 page, 4 page content, 5.. forms (the last one a
  // rectangle).
  std::vector<std::string> objects = {
      "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
      "/Resources<</XObject<</X 5 0 R>>>>>>",
      stream("", "/X Do")};
  // With depth 3 the forms are objects 5, 6 and 7: the page draws 5 once, 5 draws 6 twice and 6
  // draws 7 twice, so the rectangle is painted 4 times. The last form names no resources, as no
  // object follows it.
  for (int level = 0; level < depth; ++level) {
    const int next = 5 + level + 1;
    const bool last = level + 1 == depth;
    const std::string resources =
        last ? "" : "/Resources<</XObject<</X " + std::to_string(next) + " 0 R>>>>";
    objects.push_back(stream("/Type/XObject/Subtype/Form/BBox[0 0 612 792]" + resources,
                             last ? "0.3 g 10 10 500 700 re f" : "/X Do /X Do"));
  }
  return assemble(objects);
}

std::string huge_image_pdf(int side) {
  // Run-length data: a repeat of 128 zero bytes is two bytes (257 - 128,
  // then the byte), so the picture costs 2/128 of its pixels on disk.
  const long long pixels = static_cast<long long>(side) * side;
  std::string data;
  data.reserve(static_cast<std::size_t>(pixels / 64 + 2));
  // A side of 256 has 65536 pixels, hence 512 runs or 1024 bytes, plus the end mark. When the
  // pixels are no multiple of 128 the last run goes past the end: 10000 pixels take 79 runs, which
  // decode to 10112 bytes.
  for (long long done = 0; done < pixels; done += 128) {
    data += static_cast<char>(129);
    data += '\0';
  }
  data += static_cast<char>(128);  // end of data
  const std::string size = std::to_string(side);
  return assemble({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                   "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
                   "/Resources<</XObject<</I 5 0 R>>>>>>",
                   stream("", "q 600 0 0 780 6 6 cm /I Do Q"),
                   stream("/Type/XObject/Subtype/Image/Width " + size + "/Height " + size +
                              "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/RunLengthDecode",
                          data)});
}

}  // namespace tarnlow::testing
