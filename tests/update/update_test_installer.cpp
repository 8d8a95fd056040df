// Stands in for the Windows installer in the update tests: writes the
// arguments it was started with, one a line, to "ran.txt" beside itself.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  std::wstring ran(self, length);
  ran = ran.substr(0, ran.find_last_of(L"\\/") + 1) + L"ran.txt";
  std::FILE* out = _wfopen(ran.c_str(), L"wb");
  if (out == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%ls\n", argv[i]);
  std::fclose(out);
  return 0;
}
