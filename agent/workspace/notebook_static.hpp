#pragma once
// The files the local runner's notebook serves ahead of Debian's own static files: a working
// xterm.js with its stylesheet and fit addon (Debian ships a stub, so New → Terminal opened a
// blank page) and a terminal page loader that uses them instead of Debian's bundle, which has the
// stub built in. Compiled in at build time from notebook_static/ and the pinned xterm package.

#include <span>
#include <string_view>

namespace kestrova {

struct NotebookStaticFile {
    std::string_view path; // "/components/xterm.js/index.js", under the notebook's static/
    std::span<const unsigned char> bytes;
};
using NotebookStaticFiles = std::span<const NotebookStaticFile>;

NotebookStaticFiles notebookStaticFiles();

} // namespace kestrova
