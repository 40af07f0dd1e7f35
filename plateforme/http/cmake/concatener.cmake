# Joins the certificate files ENTREES (a list) into SORTIE, in the given order.
file(WRITE ${SORTIE}.tmp "")
foreach(f IN LISTS ENTREES)
  file(READ ${f} contenu)
  file(APPEND ${SORTIE}.tmp "${contenu}\n")
endforeach()
file(RENAME ${SORTIE}.tmp ${SORTIE})
