// Every header of the project in one translation unit; the same again in the other file, so
// a definition that is not inline in a header breaks the link (one-definition rule).
#include "app/driver.h"
#include "app/input.h"
#include "app/json_output.h"
#include "app/loop_text.h"
#include "app/progress.h"
#include "app/result_outputs.h"
#include "app/summary.h"
#include "app/tables.h"
#include "config/parameter_file.h"
#include "containers/image.h"
#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/iterations.h"
#include "distance/raster_transform.h"
#include "distance/reference_table.h"
#include "imagefile/file_io.h"
#include "imagefile/image_file.h"
#include "imagefile/raw_file.h"
#include "imagefile/tiff_file.h"
#include "measurement/loop_helpers.h"
#include "measurement/measure.h"
#include "measurement/preprocess.h"
#include "measurement/resources.h"
#include "measurement/volume_checks.h"
#include "output/console.h"
#include "output/result_file.h"
#include "output/text_format.h"
#include "sampling/random.h"
#include "sampling/rank_selection.h"
#include "sampling/sampling.h"
#include "tools/sample_volume.h"
#include "tortuosity/erosion_loop.h"
#include "tortuosity/erosion_schedule.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/loop_events.h"
#include "tortuosity/loop_plan.h"
#include "tortuosity/m_coefficients.h"
#include "tortuosity/point_executor.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/reference_slices.h"
#include "tortuosity/tortuosity_maps.h"

int HeadersOtherUnit();

#include <gtest/gtest.h>

TEST(Headers, EveryHeaderIncludesWhatItNeedsAndDefinesNothingTwice) {
  EXPECT_EQ(HeadersOtherUnit(), 2147473647);
}
