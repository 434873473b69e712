/*
 * Registers the archive viewer and its factory as a loadable viewer library.
 */
#include "viewer_framework/viewer_library.h"
#include "viewers/archive/archive_viewer.h"

QZ_VIEWER_LIBRARY_WITH_FACTORY(vf::GetViewerInfo(vf::ViewerKind::Archive), archiveviewer::TArchiveViewer,
                               archiveviewer::TArchiveViewerFactory)
