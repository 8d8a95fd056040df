// PDFs built to hurt a viewer, made at test time: many pages, a page far
// larger than any screen, drawing that multiplies through nested forms, an
// image that asks for gigabytes.
#pragma once

#include <string>

namespace tarnlow::testing {

// pages Letter pages, each showing its number, one content stream shared.
std::string many_pages_pdf(int pages);
// One page of width x height points, filled gray.
std::string page_of_size_pdf(double width, double height);
// One page whose form draws the next one twice, depth times over: 2^depth
// rectangles from a file of a few kilobytes.
std::string nested_forms_pdf(int depth);
// One page drawing a side x side gray image, its pixels one short stream
// of zeros that the filter multiplies (Flate-free run-length).
std::string huge_image_pdf(int side);

}  // namespace tarnlow::testing
