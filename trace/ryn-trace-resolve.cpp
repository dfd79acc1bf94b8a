/* Finds the video library's own definition of an operation by reading the
 * dynamic symbol table of the loaded libryn.so.1, as the dynamic linker
 * would. The dynamic linker's own look-up (dlvsym) is not used: every call
 * of it, successful or not, discards the error that the host's next
 * dlerror () is to report. Nothing here loads anything. */
#include <elf.h>
#include <link.h>
#include <string.h>

#include "ryn-trace-private.h"

namespace {

const char kSoname[] = "libryn.so.1";

struct lookup {
  const char *name;
  const char *version;
  void *found;
};

/* The dynamic section's addresses: relocated in place by the dynamic
 * linker on these architectures, but not in every object (the vDSO). */
template <typename T>
const T *
dynamic_pointer (const struct dl_phdr_info *info, ElfW (Addr) value)
{
  if (value < info->dlpi_addr)
    value += info->dlpi_addr;
  return reinterpret_cast<const T *> (value);
}

guint32
gnu_hash (const char *name)
{
  guint32 h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *> (name); *p != '\0'; p++)
    h = h * 33 + *p;
  return h;
}

guint32
sysv_hash (const char *name)
{
  guint32 h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *> (name); *p != '\0'; p++) {
    h = (h << 4) + *p;
    guint32 g = h & 0xf0000000u;
    if (g != 0)
      h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

struct object {
  const struct dl_phdr_info *info;
  const ElfW (Sym) *symtab;
  const char *strtab;
  const ElfW (Half) *versym;
  const ElfW (Verdef) *verdef;
  const guint32 *gnu_hash_table;
  const guint32 *sysv_hash_table;
};

/* Whether symbol index i is name, defined, a function, under version. */
bool
matches (const object &o, guint32 i, const char *name, const char *version)
{
  const ElfW (Sym) *sym = &o.symtab[i];
  if (sym->st_shndx == SHN_UNDEF || ELF64_ST_TYPE (sym->st_info) != STT_FUNC
      || strcmp (o.strtab + sym->st_name, name) != 0)
    return false;
  if (o.versym == nullptr || o.verdef == nullptr)
    return true;
  ElfW (Half) index = o.versym[i] & 0x7fff;
  const ElfW (Verdef) *def = o.verdef;
  for (;;) {
    if (def->vd_ndx == index && (def->vd_flags & VER_FLG_BASE) == 0) {
      const ElfW (Verdaux) *aux = reinterpret_cast<const ElfW (Verdaux) *> (
        reinterpret_cast<const char *> (def) + def->vd_aux);
      return strcmp (o.strtab + aux->vda_name, version) == 0;
    }
    if (def->vd_next == 0)
      return false;
    def = reinterpret_cast<const ElfW (Verdef) *> (reinterpret_cast<const char *> (def)
                                                   + def->vd_next);
  }
}

const ElfW (Sym) *
find (const object &o, const char *name, const char *version)
{
  if (o.gnu_hash_table != nullptr) {
    const guint32 *table = o.gnu_hash_table;
    guint32 n_buckets = table[0], symoffset = table[1], bloom_size = table[2];
    const guint32 *buckets = table + 4 + bloom_size * (sizeof (ElfW (Addr)) / 4);
    const guint32 *chain = buckets + n_buckets;
    if (n_buckets == 0)
      return nullptr;
    guint32 h = gnu_hash (name);
    guint32 i = buckets[h % n_buckets];
    if (i < symoffset)
      return nullptr;
    for (;; i++) {
      guint32 c = chain[i - symoffset];
      if ((c | 1) == (h | 1) && matches (o, i, name, version))
        return &o.symtab[i];
      if ((c & 1) != 0)
        return nullptr;
    }
  }
  if (o.sysv_hash_table != nullptr) {
    guint32 n_buckets = o.sysv_hash_table[0];
    const guint32 *buckets = o.sysv_hash_table + 2;
    const guint32 *chain = buckets + n_buckets;
    if (n_buckets == 0)
      return nullptr;
    for (guint32 i = buckets[sysv_hash (name) % n_buckets]; i != STN_UNDEF; i = chain[i])
      if (matches (o, i, name, version))
        return &o.symtab[i];
  }
  return nullptr;
}

int
visit (struct dl_phdr_info *info, size_t, void *data) noexcept
{
  lookup *wanted = static_cast<lookup *> (data);
  const ElfW (Dyn) *dynamic = nullptr;
  for (ElfW (Half) i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      dynamic = reinterpret_cast<const ElfW (Dyn) *> (info->dlpi_addr
                                                      + info->dlpi_phdr[i].p_vaddr);
  if (dynamic == nullptr)
    return 0;
  object o = {};
  o.info = info;
  ElfW (Addr) soname = 0;
  bool has_soname = false;
  for (const ElfW (Dyn) *d = dynamic; d->d_tag != DT_NULL; d++) {
    switch (d->d_tag) {
    case DT_SYMTAB:
      o.symtab = dynamic_pointer<ElfW (Sym)> (info, d->d_un.d_ptr);
      break;
    case DT_STRTAB:
      o.strtab = dynamic_pointer<char> (info, d->d_un.d_ptr);
      break;
    case DT_VERSYM:
      o.versym = dynamic_pointer<ElfW (Half)> (info, d->d_un.d_ptr);
      break;
    case DT_VERDEF:
      o.verdef = dynamic_pointer<ElfW (Verdef)> (info, d->d_un.d_ptr);
      break;
    case DT_GNU_HASH:
      o.gnu_hash_table = dynamic_pointer<guint32> (info, d->d_un.d_ptr);
      break;
    case DT_HASH:
      o.sysv_hash_table = dynamic_pointer<guint32> (info, d->d_un.d_ptr);
      break;
    case DT_SONAME:
      soname = d->d_un.d_val;
      has_soname = true;
      break;
    default:
      break;
    }
  }
  if (!has_soname || o.symtab == nullptr || o.strtab == nullptr
      || strcmp (o.strtab + soname, kSoname) != 0)
    return 0;
  /* The first libryn.so.1 in load order is the one the plug-in binds to. */
  const ElfW (Sym) *sym = find (o, wanted->name, wanted->version);
  if (sym != nullptr)
    wanted->found = reinterpret_cast<void *> (info->dlpi_addr + sym->st_value);
  return 1;
}

}  // namespace

gpointer
trace_resolve (const gchar *name, const gchar *version)
{
  lookup wanted = {name, version, nullptr};
  dl_iterate_phdr (visit, &wanted);
  return wanted.found;
}
