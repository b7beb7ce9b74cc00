/* The public header compiles as plain C and a C program links against the
 * library: bring it up, configure, rate a capture, export nothing, tear down. */
#include <stdio.h>
#include <string.h>

#include "api/zorva_api.h"

static int failures = 0;

/* Counts a failure and carries on, so one run reports all failed checks and still reaches the
   teardown. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                          \
        }                                                        \
    } while (0)

int main(void) {
    /* Sized to the 80 x 64 geometry configured below; the rating call gets no length, so the two
       must change together. */
    static uint8_t image[80 * 64];
    uint8_t quality = 0, area = 0, cond = 0;
    char version[16];
    uint32_t len = 0;
    ST_ZorvaConfigInfo* config;
    int i;

    /* 37 is odd, so the pattern runs through all 256 grey values before it repeats; i = 7 gives
       259 & 0xFF = 3. */
    for (i = 0; i < (int)sizeof(image); ++i) image[i] = (uint8_t)((i * 37) & 0xFF);

    zorva_DebugInfoSwitch(0);
    CHECK(zorva_SensorResourceCreate() == 0);
    config = zorva_CreateZorvaConfigInfoInstance();
    /* The null test comes first and protects the two reads after it. */
    CHECK(config != NULL && config->cols == 80 && config->rows == 64);
    zorva_SetFpSensorColsRows(80, 64);
    zorva_SetAlgFarLevel((zv_far_t)14);
    CHECK(zorva_InitFpAlg() == 0);
    CHECK(zorva_SendImageAndGetQualityAreaCond(image, &quality, &area, &cond) == 0);
    CHECK(zorva_SendImageAndGetQualityAreaCond(NULL, &quality, &area, &cond) == -1);
    CHECK(zorva_GetAlgoApiVersion(version, sizeof(version)) == 0 && strcmp(version, "v1.5.68") == 0);
    CHECK(zorva_GetMatchInfoText(&len) != NULL);
    CHECK(zorva_GetTplData(0, NULL, NULL, NULL, 0) == -1);
    zorva_SensorResourceDestroy();
    if (failures == 0) printf("C API test passed\n");
    /* The exit status carries the result to the test runner. */
    return failures == 0 ? 0 : 1;
}
