# Two builds of the real program for the end-to-end update test, 1.5.0 and 1.6.0, both trusting
# a signing key made for the tests (in the build folder, never used elsewhere), so that one can
# update itself to the other. Each is the program's own sources and libraries with its own
# construction unit.
find_program(MINISIGN minisign)
find_program(BASE64 base64)
if(MINISIGN AND BASE64)
  set(ESSAI_MAJ_DOSSIER ${CMAKE_BINARY_DIR}/maj-essai)
  if(NOT EXISTS ${ESSAI_MAJ_DOSSIER}/cle.key)
    file(MAKE_DIRECTORY ${ESSAI_MAJ_DOSSIER})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${ESSAI_MAJ_DOSSIER}/cle.pub -s ${ESSAI_MAJ_DOSSIER}/cle.key
                    OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${BASE64} -w0 ${ESSAI_MAJ_DOSSIER}/cle.pub OUTPUT_VARIABLE cle_essai COMMAND_ERROR_IS_FATAL ANY)
  get_target_property(sources_programme orvel-soriel SOURCES)
  get_target_property(bibliotheques_programme orvel-soriel LINK_LIBRARIES)
  foreach(version 1.5.0 1.6.0)
    soriel_construction(${ESSAI_MAJ_DOSSIER}/construction-${version}.cpp ${version} ${cle_essai})
    add_executable(orvel-soriel-essai-${version} ${sources_programme} ${ESSAI_MAJ_DOSSIER}/construction-${version}.cpp)
    target_link_libraries(orvel-soriel-essai-${version} PRIVATE ${bibliotheques_programme})
  endforeach()
endif()
