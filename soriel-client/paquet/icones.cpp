// Build tool: the program's icon at the usual sizes of an icon theme, from the page's logo.
//   icones <logo.png> <dossier> <nom>  →  <dossier>/hicolor/<N>x<N>/apps/<nom>.png
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : icones <logo.png> <dossier> <nom>\n");
    return 2;
  }
  // GLib wants the error pointer null before each call that may set it. One variable serves the
  // whole run because every failure returns at once.
  GError* e = nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new_from_file(argv[1], &e);
  if (!logo) {
    std::fprintf(stderr, "%s : %s\n", argv[1], e->message);
    return 1;
  }
  for (int cote : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string dossier =
        std::string(argv[2]) + "/hicolor/" + std::to_string(cote) + "x" + std::to_string(cote) + "/apps";
    // Existing directories are accepted. The result is not read: a directory that could not be
    // made shows up as a failed save below.
    g_mkdir_with_parents(dossier.c_str(), 0755);
    GdkPixbuf* image = gdk_pixbuf_scale_simple(logo, cote, cote, GDK_INTERP_HYPER);
    const std::string fichier = dossier + "/" + argv[3] + ".png";
    // The final null ends the variadic list of PNG options, here empty.
    const bool ecrit = gdk_pixbuf_save(image, fichier.c_str(), "png", &e, nullptr);
    g_object_unref(image);
    if (!ecrit) {
      std::fprintf(stderr, "%s : %s\n", fichier.c_str(), e->message);
      return 1;
    }
  }
  g_object_unref(logo);
  return 0;
}
