# What an installation carries beside the program: its icon at the usual sizes of an icon theme
# (made from the page's logo at build time) and its desktop entry naming that icon (the model's
# notices are installed by modeles/).
# `cmake --install` lays them out under the prefix; `cpack` packs them as "soriel-client";
# outils/paquet-maj.sh puts the same icons in update packages.
set(SORIEL_IDENTIFIANT com.orvel-zoror.soriel)
set(SORIEL_NOM_PRODUIT "Orvel Soriel")
set(SORIEL_DESCRIPTION "Client de bureau du serveur de conférences et de collaboration de votre organisation"
    CACHE INTERNAL "")

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(soriel_icones ${CMAKE_CURRENT_SOURCE_DIR}/paquet/icones.cpp)
target_link_libraries(soriel_icones PRIVATE PkgConfig::GDK_PIXBUF)
set(SORIEL_ICONES ${CMAKE_CURRENT_BINARY_DIR}/paquet/icons)
set(icone_temoin ${SORIEL_ICONES}/hicolor/512x512/apps/${SORIEL_IDENTIFIANT}.png)
add_custom_command(OUTPUT ${icone_temoin}
  COMMAND soriel_icones ${CMAKE_CURRENT_SOURCE_DIR}/ui/logo.png ${SORIEL_ICONES} ${SORIEL_IDENTIFIANT}
  DEPENDS soriel_icones ${CMAKE_CURRENT_SOURCE_DIR}/ui/logo.png
  COMMENT "Icônes du programme")
add_custom_target(soriel_icones_theme ALL DEPENDS ${icone_temoin})

set(NOM_PRODUIT ${SORIEL_NOM_PRODUIT})
set(DESCRIPTION ${SORIEL_DESCRIPTION})
set(IDENTIFIANT ${SORIEL_IDENTIFIANT})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/paquet/com.orvel-zoror.soriel.desktop.in
               ${CMAKE_CURRENT_BINARY_DIR}/paquet/${SORIEL_IDENTIFIANT}.desktop @ONLY)

include(GNUInstallDirs)
install(TARGETS orvel-soriel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The page side of the frame channels, where the shell looks for it beside an installed program.
install(TARGETS coquille_extension LIBRARY DESTINATION lib/orvel-soriel/extensions)
# The segmentation module, mapped when a background effect is first chosen.
install(TARGETS soriel_detourage LIBRARY DESTINATION lib/orvel-soriel)
if(COQUILLE_LAZY_SPEECH_TARGETS)
  install(TARGETS ${COQUILLE_LAZY_SPEECH_TARGETS} LIBRARY DESTINATION lib/orvel-soriel/lazy-speech)
endif()
install(DIRECTORY ${SORIEL_ICONES}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/paquet/${SORIEL_IDENTIFIANT}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

add_test(NAME paquet_installation COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/paquet/essai-installation.sh ${CMAKE_BINARY_DIR})
