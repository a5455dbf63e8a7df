import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.plaxen.zorv.ZORVAppBuilder;
import com.plaxen.zorv.ZORVAppRuntime;
import com.plaxen.zorv.ZORVConfig;
import com.plaxen.zorv.ZORVError;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** The application builder, runtime, configuration map and error natives. */
public class CoreNativesTest {
  private Path dir;

  @Before
  public void makeDir() throws IOException {
    dir = Files.createTempDirectory("zorv-java-");
  }

  @After
  public void removeDir() throws IOException {
    try (Stream<Path> walk = Files.walk(dir)) {
      walk.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    }
  }

  private Path writeYaml() throws IOException {
    Path yaml = dir.resolve("app.yaml");
    String text =
        "app:\n  name: java-host\n"
            + "log:\n  console_enabled: false\n  file_enabled: false\n"
            + "fs:\n  app_data_root: "
            + dir.resolve("data")
            + "\n";
    Files.write(yaml, text.getBytes(StandardCharsets.UTF_8));
    return yaml;
  }

  @Test
  public void zeroHandlesRaiseNullPointerWithTheClassName() {
    String[][] cases = {
      {"withConfig", "ZORVAppBuilder pointer is null"},
      {"build", "ZORVAppBuilder pointer is null"},
      {"isRunning", "ZORVAppRuntime pointer is null"},
      {"shutdown", "ZORVAppRuntime pointer is null"},
      {"get", "ZORVConfig pointer is null"},
      {"getMessage", "ZORVError pointer is null"},
    };
    Runnable[] calls = {
      () -> assertEquals(0, ZORVAppBuilder.withConfig(0, null)),
      () -> assertEquals(0, ZORVAppBuilder.build(0)),
      () -> assertFalse(ZORVAppRuntime.isRunning(0)),
      () -> ZORVAppRuntime.shutdown(0),
      () -> assertNull(ZORVConfig.get(0, null)),
      () -> assertNull(ZORVError.getMessage(0)),
    };
    for (int i = 0; i < calls.length; i++) {
      NullPointerException e = assertThrows(cases[i][0], NullPointerException.class, calls[i]::run);
      assertEquals(cases[i][0], cases[i][1], e.getMessage());
    }
  }

  @Test
  public void freeOfZeroIsHarmless() {
    ZORVAppBuilder.free0(0);
    ZORVAppRuntime.free0(0);
    ZORVConfig.free0(0);
    ZORVError.free0(0);
  }

  @Test
  public void withConfigThenBuildMakesARuntimeThatNeverRuns() throws IOException {
    ZORVAppBuilder first = new ZORVAppBuilder();
    ZORVAppBuilder second = first.withConfig(writeYaml().toString());
    assertTrue("withConfig consumes its builder", first.isClosed());
    try (ZORVAppRuntime runtime = second.build()) {
      assertTrue("build consumes its builder", second.isClosed());
      assertNotEquals(0, runtime.handle());
      assertFalse(runtime.isRunning());
      runtime.shutdown();
      assertFalse(runtime.isRunning());
    }
    first.close();
    second.close();
  }

  @Test
  public void rawNativesChainThroughNewHandles() throws IOException {
    long builder = ZORVAppBuilder.new0();
    long extended = ZORVAppBuilder.withConfig(builder, writeYaml().toString());
    assertNotEquals(0, extended);
    long runtime = ZORVAppBuilder.build(extended);
    assertNotEquals(0, runtime);
    assertFalse(ZORVAppRuntime.isRunning(runtime));
    ZORVAppRuntime.free0(runtime);
  }

  @Test
  public void aFailedBuildRaisesZORVErrorAndConsumesTheBuilder() {
    ZORVAppBuilder builder = new ZORVAppBuilder().withConfig(dir.toString());
    ZORVError e = assertThrows(ZORVError.class, builder::build);
    assertEquals("IO error: I/O operation failed: Is a directory (os error 21)", e.getMessage());
    assertTrue(builder.isClosed());
    builder.close();

    long raw = ZORVAppBuilder.withConfig(ZORVAppBuilder.new0(), dir.toString());
    assertThrows(ZORVError.class, () -> assertEquals(0, ZORVAppBuilder.build(raw)));
  }

  @Test
  public void aNullPathRaisesNullPointerAndConsumesTheBuilder() {
    ZORVAppBuilder builder = new ZORVAppBuilder();
    NullPointerException e = assertThrows(NullPointerException.class, () -> builder.withConfig(null));
    assertEquals("Failed to get config path: the string is null", e.getMessage());
    assertTrue(builder.isClosed());
  }

  @Test
  public void aNewMapAnswersNullForEveryKey() {
    try (ZORVConfig config = new ZORVConfig()) {
      for (String key : new String[] {"log.level", "", "app.name", "a\u0000b", "\uD83D\uDE00"}) {
        assertNull(key, config.get(key));
      }
      NullPointerException e = assertThrows(NullPointerException.class, () -> config.get(null));
      assertEquals("Failed to get key: the string is null", e.getMessage());
    }
  }

  @Test
  public void closeIsIdempotentAndClosedObjectsRefuseUse() {
    ZORVConfig config = new ZORVConfig();
    config.close();
    config.close();
    NullPointerException e = assertThrows(NullPointerException.class, () -> config.get("x"));
    assertEquals("ZORVConfig pointer is null", e.getMessage());
  }

  @Test
  public void zorvErrorIsARuntimeExceptionWithAMessageConstructor() {
    RuntimeException e = new ZORVError("text");
    assertEquals("text", e.getMessage());
  }
}
