import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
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
import org.junit.function.ThrowingRunnable;

/** The application builder, runtime, configuration map and error, through their public methods. */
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
  public void closedObjectsRaiseNullPointerWithTheClassName() throws IOException {
    ZORVAppBuilder builder = new ZORVAppBuilder();
    builder.close();
    ZORVAppRuntime runtime = new ZORVAppBuilder().withConfig(writeYaml().toString()).build();
    runtime.close();
    ZORVConfig config = new ZORVConfig();
    config.close();
    Object[][] cases = {
      {"ZORVAppBuilder pointer is null", (ThrowingRunnable) () -> builder.withConfig("a.yaml")},
      {"ZORVAppBuilder pointer is null", (ThrowingRunnable) () -> builder.withConfig(null)},
      {"ZORVAppBuilder pointer is null", (ThrowingRunnable) builder::build},
      {"ZORVAppRuntime pointer is null", (ThrowingRunnable) runtime::isRunning},
      {"ZORVAppRuntime pointer is null", (ThrowingRunnable) runtime::shutdown},
      {"ZORVConfig pointer is null", (ThrowingRunnable) () -> config.get("log.level")},
      {"ZORVConfig pointer is null", (ThrowingRunnable) () -> config.get(null)},
    };
    for (Object[] c : cases) {
      NullPointerException e = assertThrows(NullPointerException.class, (ThrowingRunnable) c[1]);
      assertEquals(c[0], e.getMessage());
    }
  }

  @Test
  public void withConfigThenBuildMakesARuntimeThatNeverRuns() throws IOException {
    ZORVAppBuilder first = new ZORVAppBuilder();
    ZORVAppBuilder second = first.withConfig(writeYaml().toString());
    assertTrue("withConfig consumes its builder", first.isClosed());
    try (ZORVAppRuntime runtime = second.build()) {
      assertTrue("build consumes its builder", second.isClosed());
      assertFalse(runtime.isClosed());
      assertFalse(runtime.isRunning());
      runtime.shutdown();
      assertFalse(runtime.isRunning());
    }
    first.close();
    second.close();
  }

  @Test
  public void aFailedBuildRaisesZORVErrorAndConsumesTheBuilder() {
    ZORVAppBuilder builder = new ZORVAppBuilder().withConfig(dir.toString());
    ZORVError e = assertThrows(ZORVError.class, builder::build);
    assertEquals("IO error: I/O operation failed: Is a directory (os error 21)", e.getMessage());
    assertTrue(builder.isClosed());
    builder.close();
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
    assertTrue(config.isClosed());
    NullPointerException e = assertThrows(NullPointerException.class, () -> config.get("x"));
    assertEquals("ZORVConfig pointer is null", e.getMessage());
  }

  @Test
  public void zorvErrorIsARuntimeExceptionWithAMessageConstructor() {
    RuntimeException e = new ZORVError("text");
    assertEquals("text", e.getMessage());
  }
}
