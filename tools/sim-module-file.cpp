/* The module file's ELF header, read before dlopen: for a module built for
 * another machine the loader says only "cannot open shared object file:
 * No such file or directory" (it looked for one of its own machine), about a
 * file that is there. */

#include "sim-module-file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim-scenario.h"

namespace {

/* What this host-sim is, as its own ELF header says. */
#if defined(__aarch64__)
const guint16 kMachine = EM_AARCH64;
#elif defined(__x86_64__)
const guint16 kMachine = EM_X86_64;
#elif defined(__i386__)
const guint16 kMachine = EM_386;
#elif defined(__arm__)
const guint16 kMachine = EM_ARM;
#elif defined(__riscv)
const guint16 kMachine = EM_RISCV;
#elif defined(__powerpc64__)
const guint16 kMachine = EM_PPC64;
#else
#define SIM_MODULE_FILE_MACHINE_UNKNOWN 1
const guint16 kMachine = EM_NONE;
#endif
const guint8 kClass = sizeof (void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
const guint8 kData = ELFDATA2LSB;
#else
const guint8 kData = ELFDATA2MSB;
#endif

std::string
machine_name (guint16 machine)
{
  switch (machine) {
  case EM_AARCH64:
    return "AArch64";
  case EM_ARM:
    return "Arm";
  case EM_X86_64:
    return "x86-64";
  case EM_386:
    return "x86";
  case EM_RISCV:
    return "RISC-V";
  case EM_PPC64:
    return "PowerPC64";
  default:
    return "machine " + std::to_string (machine);
  }
}

std::string
build_name (guint16 machine, guint8 elf_class, guint8 data)
{
  return machine_name (machine) + " ("
         + (elf_class == ELFCLASS64   ? "ELF64"
            : elf_class == ELFCLASS32 ? "ELF32"
                                      : "ELF class " + std::to_string (elf_class))
         + (data == ELFDATA2LSB   ? ", little-endian"
            : data == ELFDATA2MSB ? ", big-endian"
                                  : ", byte order " + std::to_string (data))
         + ")";
}

}  // namespace

gboolean
sim_module_file_check (const gchar *path, const gchar *default_module, GError **error)
{
  /* Without blocking on a FIFO; a file that cannot be opened is the
   * loader's to report. */
  const int fd = open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return TRUE;
  struct stat st;
  unsigned char header[EI_NIDENT + 4] = {};
  ssize_t got = -1;
  if (fstat (fd, &st) == 0 && S_ISREG (st.st_mode)) {
    do
      got = pread (fd, header, sizeof header, 0);
    while (got < 0 && errno == EINTR);
  }
  close (fd);
  if (got < 0)
    return TRUE;

  if (static_cast<std::size_t> (got) < SELFMAG || memcmp (header, ELFMAG, SELFMAG) != 0) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                 "%s is not an ELF file, so not a module that can be loaded: give the "
                 "plug-in's module (the default is %s)",
                 path, default_module);
    return FALSE;
  }
  if (static_cast<std::size_t> (got) < sizeof header) {
    g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
                 "%s is cut short: it ends within its ELF header", path);
    return FALSE;
  }
  const guint8 elf_class = header[EI_CLASS], data = header[EI_DATA];
  /* e_machine follows e_type, after the identification, in the file's own
   * byte order. */
  const guint16 machine
    = data == ELFDATA2MSB ? static_cast<guint16> ((header[EI_NIDENT + 2] << 8) | header[EI_NIDENT + 3])
                          : static_cast<guint16> (header[EI_NIDENT + 2] | (header[EI_NIDENT + 3] << 8));
#ifdef SIM_MODULE_FILE_MACHINE_UNKNOWN
  /* A machine this file does not know: only the class and order are
   * compared. */
  const gboolean same_machine = TRUE;
#else
  const gboolean same_machine = machine == kMachine;
#endif
  if (same_machine && elf_class == kClass && data == kData)
    return TRUE;
  g_set_error (error, SIM_ERROR, SIM_ERROR_RUNTIME,
               "%s is a module built for %s, and this host-sim runs on %s, so it cannot load "
               "it: give the module of this machine's build (the default is %s), or run this "
               "one on the device it was built for",
               path, build_name (machine, elf_class, data).c_str (),
               build_name (kMachine, kClass, kData).c_str (), default_module);
  return FALSE;
}
