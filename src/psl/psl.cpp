#include "psl/psl.h"

#include <libpsl.h>

#include "dynlib/dynlib.h"

namespace quorvel::psl {
namespace {

struct LoadedPsl {
  decltype(&psl_builtin) builtin = nullptr;
  decltype(&psl_registrable_domain) registrable_domain = nullptr;
  const psl_ctx_t* context = nullptr;  // the built-in list; static data of libpsl
};

// The library and its built-in list, or null when either is missing. The
// built-in list needs no file, so lookups never touch the file system.
const LoadedPsl* Psl() {
  static const LoadedPsl loaded = [] {
    LoadedPsl l;
    if (!dynlib::Load("libpsl.so.5",
                      {QUORVEL_DYNLIB_ENTRY(psl_builtin, l.builtin),
                       QUORVEL_DYNLIB_ENTRY(psl_registrable_domain, l.registrable_domain)})
             .ok()) {
      return LoadedPsl{};
    }
    l.context = l.builtin();
    return l;
  }();
  return loaded.context != nullptr ? &loaded : nullptr;
}

}  // namespace

std::optional<std::string> RegistrableDomain(std::string_view host) {
  const LoadedPsl* lib = Psl();
  if (lib == nullptr || host.empty()) return std::nullopt;
  std::string text(host);  // libpsl wants a terminated string
  // The answer points into `text`, which lives until we copy it.
  const char* domain = lib->registrable_domain(lib->context, text.c_str());
  if (domain == nullptr) return std::nullopt;
  return std::string(domain);
}

}  // namespace quorvel::psl
