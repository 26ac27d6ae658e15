/* A JACK client that plays a known signal into another client's two inputs
 * and records that client's two outputs, sample-aligned with what it played.
 *
 *   zarnet-jack-probe <client> <play.f32> <record.f32> [<in-prefix> <out-prefix>]
 *
 * play.f32 is mono raw 32-bit float (the same signal goes to both inputs);
 * record.f32 receives interleaved stereo raw float, one frame per played
 * sample. The other client's inputs are cut from everything else first, so
 * the recording holds only what our signal became. Playing and recording
 * start in the same cycle, after every connection is made. The other client's
 * ports are <client>:<in-prefix>1, 2 and <client>:<out-prefix>1, 2, by
 * default in_1, in_2, out_1, out_2 (the framework's standalone names); an LV2
 * plugin in jalv has audio_in_1 ... instead.
 *
 * With a tempo as the last argument the probe also runs the song, as a DAW
 * does: it becomes JACK's timebase master (4/4 at that tempo, bars and beats
 * from the transport's frame), locates to the start, starts the transport and
 * lets it roll for half a second before it plays. It then prints, after the
 * sample rate, the transport frame at which its first sample was played. */

#include <jack/jack.h>

#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static jack_port_t* outs[2];
static jack_port_t* ins[2];
static float* signal_in;
static float* recorded;
static size_t total;
static atomic_size_t done;
static atomic_int go;
static double tempo;                 /* BPM of the song the probe runs; 0: none */
static atomic_long firstFrame = -1;  /* transport frame of the first sample played */
static jack_client_t* client;

/* Bars and beats from the transport's frame, in 4/4 at a steady tempo. */
static void timebase (jack_transport_state_t state, jack_nframes_t n, jack_position_t* pos, int newPos, void* arg)
{
    (void) state; (void) n; (void) newPos; (void) arg;
    const double beats = (double) pos->frame / pos->frame_rate * tempo / 60.0;
    const long whole = (long) beats;
    pos->valid = JackPositionBBT;
    pos->beats_per_bar = 4.0f;
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = 1920.0;
    pos->beats_per_minute = tempo;
    pos->bar = (int32_t) (whole / 4 + 1);
    pos->beat = (int32_t) (whole % 4 + 1);
    pos->tick = (int32_t) ((beats - (double) whole) * 1920.0);
    pos->bar_start_tick = (double) (pos->bar - 1) * 4.0 * 1920.0;
}

static int process (jack_nframes_t n, void* arg)
{
    (void) arg;
    float* o[2] = { jack_port_get_buffer (outs[0], n), jack_port_get_buffer (outs[1], n) };
    const float* r[2] = { jack_port_get_buffer (ins[0], n), jack_port_get_buffer (ins[1], n) };
    const int running = atomic_load (&go);
    const size_t first = atomic_load (&done);
    for (jack_nframes_t i = 0; i < n; ++i)
    {
        const size_t at = first + i;
        const int live = running && at < total;
        o[0][i] = o[1][i] = live ? signal_in[at] : 0.0f;
        if (live)
        {
            recorded[2 * at] = r[0][i];
            recorded[2 * at + 1] = r[1][i];
        }
    }
    if (running && first == 0 && tempo > 0.0)
    {
        jack_position_t pos;
        jack_transport_query (client, &pos);
        atomic_store (&firstFrame, (long) pos.frame);
    }
    if (running)
        atomic_store (&done, first + n < total ? first + n : total);
    return 0;
}

static float* read_all (const char* path, size_t* count)
{
    FILE* f = fopen (path, "rb");
    if (! f)
        return NULL;
    fseek (f, 0, SEEK_END);
    long bytes = ftell (f);
    fseek (f, 0, SEEK_SET);
    float* data = bytes > 0 ? malloc ((size_t) bytes) : NULL;
    if (data && fread (data, 1, (size_t) bytes, f) != (size_t) bytes)
    {
        free (data);
        data = NULL;
    }
    fclose (f);
    *count = data ? (size_t) bytes / sizeof (float) : 0;
    return data;
}

static int fail (const char* what)
{
    fprintf (stderr, "jack-probe: %s\n", what);
    return 1;
}

/* Connects src -> dst, waiting for the port to appear (up to ~5 s). */
static int connect_when_there (jack_client_t* c, const char* src, const char* dst)
{
    for (int tries = 0; tries < 100; ++tries)
    {
        int rc = jack_connect (c, src, dst);
        if (rc == 0 || rc == EEXIST)
            return 0;
        usleep (50000);
    }
    fprintf (stderr, "jack-probe: cannot connect %s -> %s\n", src, dst);
    return 1;
}

int main (int argc, char** argv)
{
    if (argc != 4 && argc != 6 && argc != 7)
        return fail ("usage: zarnet-jack-probe <client> <play.f32> <record.f32> [<in-prefix> <out-prefix> [<bpm>]]");
    const char* target = argv[1];
    const char* inPrefix = argc >= 6 ? argv[4] : "in_";
    const char* outPrefix = argc >= 6 ? argv[5] : "out_";
    tempo = argc == 7 ? atof (argv[6]) : 0.0;
    if (argc == 7 && ! (tempo > 1.0 && tempo <= 1000.0))
        return fail ("the tempo must be above 1 and up to 1000 BPM");

    signal_in = read_all (argv[2], &total);
    if (! signal_in || total == 0)
        return fail ("cannot read the signal to play");
    recorded = calloc (total * 2, sizeof (float));
    if (! recorded)
        return fail ("out of memory");

    jack_status_t status;
    jack_client_t* c = jack_client_open ("zarnet-probe", JackNoStartServer, &status);
    if (! c)
        return fail ("no JACK server");
    client = c;

    outs[0] = jack_port_register (c, "play_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outs[1] = jack_port_register (c, "play_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ins[0] = jack_port_register (c, "rec_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ins[1] = jack_port_register (c, "rec_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (! outs[0] || ! outs[1] || ! ins[0] || ! ins[1])
        return fail ("cannot register ports");
    jack_set_process_callback (c, process, NULL);
    if (jack_activate (c) != 0)
        return fail ("cannot activate");

    char name[512];
    for (int ch = 0; ch < 2; ++ch)
    {
        /* Nothing but our signal reaches the target's input. */
        snprintf (name, sizeof name, "%s:%s%d", target, inPrefix, ch + 1);
        jack_port_t* in = jack_port_by_name (c, name);
        if (in)
        {
            const char** from = jack_port_get_all_connections (c, in);
            for (int k = 0; from && from[k]; ++k)
                jack_disconnect (c, from[k], name);
            jack_free (from);
        }
        if (connect_when_there (c, jack_port_name (outs[ch]), name))
            return 1;
        snprintf (name, sizeof name, "%s:%s%d", target, outPrefix, ch + 1);
        if (connect_when_there (c, name, jack_port_name (ins[ch])))
            return 1;
    }

    if (tempo > 0.0)
    {
        if (jack_set_timebase_callback (c, 0, timebase, NULL) != 0)
            return fail ("cannot become the timebase master");
        jack_transport_locate (c, 0);
        jack_transport_start (c);
        jack_position_t pos;
        for (int tries = 0; jack_transport_query (c, &pos) != JackTransportRolling; ++tries)
        {
            if (tries > 250)
                return fail ("the transport does not start");
            usleep (20000);
        }
        usleep (500000);
    }

    atomic_store (&go, 1);
    const double rate = jack_get_sample_rate (c);
    const double limit = (double) total / rate + 10.0;
    struct timespec start, now;
    clock_gettime (CLOCK_MONOTONIC, &start);
    while (atomic_load (&done) < total)
    {
        usleep (20000);
        clock_gettime (CLOCK_MONOTONIC, &now);
        if ((double) (now.tv_sec - start.tv_sec) + 1e-9 * (double) (now.tv_nsec - start.tv_nsec) > limit)
            return fail ("timed out: the JACK graph is not running");
    }
    if (tempo > 0.0)
        jack_transport_stop (c);
    jack_deactivate (c);
    jack_client_close (c);

    FILE* f = fopen (argv[3], "wb");
    if (! f || fwrite (recorded, sizeof (float), total * 2, f) != total * 2)
        return fail ("cannot write the recording");
    fclose (f);
    printf ("%u\n", (unsigned) rate);
    if (tempo > 0.0)
        printf ("%ld\n", (long) atomic_load (&firstFrame));
    return 0;
}
